// Timings of the review window on the generated 20 MiB diff of the review
// benchmarks: parsing and hashing it as a patch import does, putting it on
// screen, the first paint, a filter keystroke and scrolling the file list.
// Run by hand under a display: build/benchmarks/ui_review_benchmark

#include "reviews/application/city_hash.h"
#include "reviews/application/review_service.h"
#include "reviews/benchmark/diff_generator.h"
#include "support/gui/gui_test.h"
#include "support/temp_dir.h"
#include "ui/form_controls.h"
#include "ui/review/review_pane.h"

#include <wx/frame.h>
#include <wx/textctrl.h>
#include <wx/vlbox.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using namespace testsupport::gui;
using Clock = std::chrono::steady_clock;

// A floating-point duration keeps the fraction: 1.5 ms stays 1.5, where a cast to whole
// milliseconds would give 1.
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes a copy, so sorting leaves the caller's samples in the order they were taken; the report
// still reads load.front() as the first run. Needs at least one value. An odd count gives the
// middle one (index 2 of 5), an even count the upper of the two middle ones (index 30 of 60).
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Sets no limit on the times: they are printed for a person to compare, and the assertions cover
// just the window and its file list being found.
TEST(ReviewBenchmark, OpenPaintAndScroll) {
    // HOME has to change before the window opens, so that what it looks up there comes from the
    // temporary folder.
    testsupport::TempDir home("brisquel-review-bench");
    ::setenv("HOME", home.str().c_str(), 1);
    std::size_t added = 0, removed = 0;
    // Just under the 20 MiB import limit, as the largest patch a user can open.
    std::string const diff = reviewbench::GenerateDiff(20971520 - 8192, added, removed);

    ui::OpenReviewWorkspace(nullptr);
    auto* frame = dynamic_cast<wxFrame*>(FindWindowByName("review-window"));
    ASSERT_NE(frame, nullptr);
    auto* pane = dynamic_cast<ui::ReviewPane*>(FindWindowByName("review-workspace", frame));
    // Handles the events left from opening the window, so the first run does not pay for them.
    PumpEvents(200ms);

    std::vector<double> parse, hash, load, paint;
    std::size_t files = 0;
    // Each run builds a new review, since loading moves it into the pane.
    for (int run = 0; run < 5; ++run) {
        auto t0 = Clock::now();
        reviews::domain::Review review;
        review.files = reviews::application::ParseUnifiedDiff(diff);
        auto t1 = Clock::now();
        review.head = std::to_string(reviews::application::CityHash64(diff));
        auto t2 = Clock::now();
        // This copy of the whole patch falls between t2 and t3, so the load figure includes it.
        review.diff = diff;
        review.title = "bench.diff";
        review.state = "Local patch";
        review.ref.url = "file:///tmp/bench.diff";
        // Counted before the move below; the jumps through the list need it later.
        files = review.files.size();
        pane->LoadSession(std::move(review));
        auto t3 = Clock::now();
        frame->Refresh();
        frame->Update();  // paints everything that is invalid, now
        auto t4 = Clock::now();
        parse.push_back(Ms(t1 - t0));
        hash.push_back(Ms(t2 - t1));
        load.push_back(Ms(t3 - t2));
        paint.push_back(Ms(t4 - t3));
        // Events queued by the load run here, outside the timed spans.
        PumpEvents(50ms);
    }

    auto* list = dynamic_cast<ui::FormChoice*>(FindWindowByName("review-files", frame));
    ASSERT_NE(list, nullptr);
    wxVListBox* rows = list->RowsList();
    std::vector<double> page, jump;
    for (int step = 0; step < 60; ++step) {
        auto t0 = Clock::now();
        rows->ScrollPages(1);
        // Paints at once, so the sample covers drawing as well as scrolling.
        rows->Update();
        page.push_back(Ms(Clock::now() - t0));
    }
    for (int step = 0; step < 30; ++step) {
        auto t0 = Clock::now();
        // The stride scatters the targets: with 400 files the rows would be 0, 177, 354, 131. The
        // remainder needs at least one file.
        rows->ScrollToRow(static_cast<std::size_t>((step * 977) % files));
        rows->Update();
        jump.push_back(Ms(Clock::now() - t0));
    }

    auto* filter = dynamic_cast<wxTextCtrl*>(FindWindowByName("review-filter", frame));
    std::vector<double> keystroke;
    for (char const* text : {"m", "mo", "mod", "modu", "module1", "module12", "", "file", ""}) {
        auto t0 = Clock::now();
        filter->SetValue(text);  // one text event: the list is rebuilt
        frame->Update();
        keystroke.push_back(Ms(Clock::now() - t0));
    }

    std::printf("diff: %zu bytes, %zu files, %zu added, %zu removed lines\n", diff.size(), files, added, removed);
    std::printf("parse (median of 5):            %8.1f ms\n", Median(parse));
    std::printf("CityHash64 of the patch:        %8.1f ms\n", Median(hash));
    // The first run loads into a newly opened window, while later ones replace a session, hence
    // its separate figure.
    std::printf("LoadSession (list + first diff):%8.1f ms (first, with nothing to replace: %.1f ms)\n",
                Median(load), load.front());
    std::printf("first paint after loading:      %8.1f ms\n", Median(paint));
    // A sum of four medians, which may come from different runs, so no single run need have taken
    // this long.
    std::printf("open to first paint:            %8.1f ms (parse + hash + load + paint, medians)\n",
                Median(parse) + Median(hash) + Median(load) + Median(paint));
    std::printf("file list page down + paint:    %8.2f ms median, %.2f ms worst of %zu\n", Median(page),
                *std::max_element(page.begin(), page.end()), page.size());
    std::printf("file list jump + paint:         %8.2f ms median, %.2f ms worst of %zu\n", Median(jump),
                *std::max_element(jump.begin(), jump.end()), jump.size());
    std::printf("filter keystroke (rebuild):     %8.1f ms median, %.1f ms worst of %zu\n", Median(keystroke),
                *std::max_element(keystroke.begin(), keystroke.end()), keystroke.size());
    // A frame is deleted from the event loop, not inside Destroy, so events are pumped once more.
    frame->Destroy();
    PumpEvents(50ms);
}

}  // namespace
