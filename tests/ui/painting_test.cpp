/*
 * Checks the drawing helpers by painting on small black bitmaps and reading single pixels back, so
 * no reference images are needed. Most tests pass a drawing callback to Paint and then ask Level
 * or CountInked where ink landed; the text measurement tests use a memory DC directly. Two pieces
 * of state outlive a test: the current theme, which the theme test puts back to dark, and the text
 * ink cache, whose size is therefore compared with an earlier reading or a bound. The last test
 * needs real windows on a display, because it compares computed positions with the ones the
 * toolkit reports.
 */
#include "shared/theme.h"
#include "ui/painting.h"
#include "support/gui/gui_test.h"

#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/image.h>

#include <gtest/gtest.h>

#include <functional>

namespace {

const wxColour kBackground(0, 0, 0);
// White on black makes a pixel's level its coverage: 255 is fully covered, 0 untouched and
// anything between an antialiased edge.
const wxColour kInk(255, 255, 255);

// Paints on a black memory bitmap and returns it as an image.
wxImage Paint(wxSize size, const std::function<void(wxMemoryDC&)>& draw) {
    wxBitmap bitmap(size, 24);
    {
        // The inner scope ends the DC before the bitmap is converted, because a bitmap should not
        // be read while it is still selected into a DC.
        wxMemoryDC dc(bitmap);
        dc.SetBackground(*wxBLACK_BRUSH);
        dc.Clear();
        draw(dc);
    }
    return bitmap.ConvertToImage();
}

// Takes the strongest channel, so coloured ink counts as well as white.
int Level(const wxImage& image, int x, int y) {
    return std::max({image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)});
}

int CountInked(const wxImage& image) {
    int n = 0;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x) n += Level(image, x, y) > 0;
    return n;
}

TEST(Painting, MixColourTruncatesAllFourChannels) {
    // Halfway from 0 to 255 is 127.5, which is cut to 127 and not rounded to 128. Alpha is mixed
    // like the other channels.
    wxColour mixed = ui::MixColour(wxColour(0, 0, 0, 0), wxColour(255, 255, 255, 255), 0.5f);
    EXPECT_EQ(mixed, wxColour(127, 127, 127, 127));
    EXPECT_EQ(mixed.Alpha(), 127);
    EXPECT_EQ(ui::MixColour(wxColour(10, 20, 30), wxColour(10, 20, 30), 0.7f), wxColour(10, 20, 30));
}

TEST(Painting, HoverFillFollowsTheTheme) {
    shared::currentTheme = shared::Theme::Dark();
    // #1B1F24 toward #69A5D0 by 0.13.
    EXPECT_EQ(ui::HoverFillColour(false), wxColour(0x25, 0x30, 0x3A));
    // The stronger fill agrees with the same mix at 0.24: red is 27 + 78 * 0.24 = 45.72, cut to
    // 45, or 0x2D.
    EXPECT_EQ(ui::HoverFillColour(true), wxColour(0x2D, 0x3F, 0x4D));
    shared::currentTheme = shared::Theme::ForKind(shared::ThemeKind::Sage);
    // This theme's own fill colours are returned as they are, with no mixing.
    EXPECT_EQ(ui::HoverFillColour(false), shared::currentTheme.hoverFill);
    EXPECT_EQ(ui::HoverFillColour(true), shared::currentTheme.selectionFill);
    // The theme is global, so later tests would otherwise paint with this one.
    shared::currentTheme = shared::Theme::Dark();
}

TEST(Painting, StrokeRoundedRectStaysInside) {
    auto stroke = [](wxRect2DDouble rect, int width, double radius) {
        return Paint(wxSize(30, 30), [&](wxMemoryDC& dc) {
            auto gc = ui::MakeGraphicsContext(dc);
            ASSERT_TRUE(gc);
            // With a transparent brush only the outline can leave ink, which the empty pixel at
            // column 7 below relies on.
            gc->SetBrush(*wxTRANSPARENT_BRUSH);
            ui::StrokeRoundedRect(gc.get(), rect, kInk, width, radius);
        });
    };
    // Nothing for width 0 or a rectangle no larger than the width.
    EXPECT_EQ(CountInked(stroke({5, 5, 20, 20}, 0, 4)), 0);
    EXPECT_EQ(CountInked(stroke({5, 5, 2, 20}, 2, 4)), 0);
    EXPECT_EQ(CountInked(stroke({5, 5, 20, 1}, 1, 4)), 0);

    wxImage image = stroke({5, 5, 20, 20}, 2, 3);
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(Level(image, 4, i), 0) << i;
        EXPECT_EQ(Level(image, 25, i), 0) << i;
        EXPECT_EQ(Level(image, i, 4), 0) << i;
        EXPECT_EQ(Level(image, i, 25), 0) << i;
    }
    EXPECT_EQ(Level(image, 5, 15), 255);
    // A 2 px stroke fills columns 5 and 6 completely, and column 7 is already the empty inside.
    EXPECT_EQ(Level(image, 6, 15), 255);
    EXPECT_EQ(Level(image, 24, 15), 255);
    EXPECT_EQ(Level(image, 15, 5), 255);
    EXPECT_EQ(Level(image, 7, 15), 0);
    // Rounded: the corner pixel is not fully covered.
    EXPECT_LT(Level(image, 5, 5), 255);

    // Radius 8 in a 10 x 10 square shrinks to 4.5: an almost round outline,
    // whose corners stay empty.
    wxImage small = stroke({10, 10, 10, 10}, 1, 8);
    // The stroke's centre line spans 10 - 1 = 9 px, and half of that is the largest usable radius,
    // 4.5.
    EXPECT_EQ(Level(small, 10, 10), 0);
    EXPECT_EQ(Level(small, 19, 19), 0);
    EXPECT_GT(Level(small, 10, 15), 100);
    EXPECT_GT(Level(small, 15, 10), 100);
}

TEST(Painting, GlyphScaleAndRange) {
    auto glyph = [](int g, wxRect2DDouble rect, int size) {
        return Paint(wxSize(60, 60), [&](wxMemoryDC& dc) { ui::DrawGlyph(dc, g, rect, kInk, size, 0); });
    };
    // Glyph numbers run from 1 to 19. Numbers outside that range draw nothing, and neither does a
    // rectangle without width.
    EXPECT_EQ(CountInked(glyph(20, {0, 0, 60, 60}, 0)), 0);
    EXPECT_EQ(CountInked(glyph(-1, {0, 0, 60, 60}, 0)), 0);
    EXPECT_EQ(CountInked(glyph(ui::Plus, {0, 0, 0, 60}, 0)), 0);
    for (int g = 1; g <= 19; ++g) EXPECT_GT(CountInked(glyph(g, {0, 0, 60, 60}, 0)), 10) << g;

    // Plus arms reach 4 units (+ half the 1.5-unit pen) from the centre.
    struct Case {
        wxRect2DDouble rect;
        int size;
        int inside;   // arm length in px that must be inked
        int outside;  // first px that must stay empty
    } cases[] = {
        {{0, 0, 22, 44}, 0, 4, 6},    // scale 1
        {{0, 0, 22, 44}, 16, 5, 7},   // scale 16/12
        {{0, 0, 22, 11}, 0, 3, 5},    // scale 11/12
        {{0, 0, 22, 11}, 11, 3, 5},   // scale 11/12
    };
    // An arm ends 4.75 units from the centre. At scale 16/12 that is 6.33 px, so offset 7 must be
    // empty, while offset 4 (inside - 1) must be inked. At 11/12 it is 4.35 px, so offset 5 is
    // empty.
    for (const Case& c : cases) {
        wxImage image = glyph(ui::Plus, c.rect, c.size);
        const int cx = int(c.rect.m_width / 2), cy = int(c.rect.m_height / 2);
        EXPECT_GT(Level(image, cx + c.inside - 1, cy), 0) << c.size;
        EXPECT_EQ(Level(image, cx + c.outside, cy), 0) << c.size;
    }

    // In a 12 x 12 rectangle one glyph unit is one pixel, so the coordinates below can be read as
    // units.
    wxImage stop = glyph(ui::Stop, {0, 0, 12, 12}, 0);
    EXPECT_EQ(Level(stop, 6, 6), 255);
    EXPECT_EQ(Level(stop, 1, 6), 0);
    wxImage search = glyph(ui::Search, {0, 0, 12, 12}, 0);
    EXPECT_EQ(Level(search, 4, 4), 0);  // the lens is an outline, not filled
    EXPECT_GT(Level(search, 4, 0), 0);
}

TEST(Painting, InkMeasurementAndCache) {
    wxBitmap bitmap(wxSize(50, 50), 24);
    wxMemoryDC dc(bitmap);
    dc.SetFont(wxFont(wxFontInfo(20).Family(wxFONTFAMILY_SWISS)));
    const wxSize extent = dc.GetTextExtent("   ");
    // Text without ink has no bounds to measure, so the result falls back to the plain text
    // extent, starting at 0, 0.
    for (const char* blank : {"", "   "}) {
        wxRect2DDouble ink = ui::MeasureTextInk(dc, blank);
        wxSize e = dc.GetTextExtent(blank);
        EXPECT_EQ(ink, wxRect2DDouble(0, 0, e.x, e.y)) << "'" << blank << "'";
    }
    EXPECT_GT(extent.x, 0);
    wxRect2DDouble ag = ui::MeasureTextInk(dc, "Ag");
    wxSize agExtent = dc.GetTextExtent("Ag");
    EXPECT_GT(ag.m_width, 5);
    // Glyphs may reach slightly past their advance width and edges are antialiased, hence the
    // small tolerances.
    EXPECT_GE(ag.m_x, -1);
    EXPECT_LE(ag.m_x + ag.m_width, agExtent.x + 2);
    EXPECT_LT(ag.m_height, agExtent.y + 1);

    // Measuring the same text with the same font again must hit the cache. Earlier tests may have
    // filled it, so only the change in size counts.
    const std::size_t before = ui::TextInkCacheSize();
    ui::MeasureTextInk(dc, "Ag");
    EXPECT_EQ(ui::TextInkCacheSize(), before);

    wxBitmap doubled;
    doubled.CreateWithDIPSize(wxSize(50, 50), 2.0, 24);
    wxMemoryDC hidpi(doubled);
    hidpi.SetFont(dc.GetFont());
    // Where the port gives the DC no scale of 2, this part is skipped. Otherwise the scale belongs
    // to the cache key and adds one entry, while the measured size stays in logical units.
    if (hidpi.GetContentScaleFactor() >= 2.0) {
        wxRect2DDouble agHidpi = ui::MeasureTextInk(hidpi, "Ag");
        EXPECT_EQ(ui::TextInkCacheSize(), before + 1);
        EXPECT_NEAR(agHidpi.m_width, ag.m_width, 2.0);
        EXPECT_NEAR(agHidpi.m_height, ag.m_height, 2.0);
    }
}

TEST(Painting, InkCacheIsBounded) {
    wxBitmap bitmap(wxSize(10, 10), 24);
    wxMemoryDC dc(bitmap);
    dc.SetFont(wxFont(wxFontInfo(9).Family(wxFONTFAMILY_SWISS)));
    // 300 different texts exceed the limit of 256, so the cache has to discard entries while this
    // runs.
    for (int i = 0; i < 300; ++i) ui::MeasureTextInk(dc, wxString::Format("t%d", i));
    EXPECT_LE(ui::TextInkCacheSize(), 256u);
    EXPECT_GT(ui::TextInkCacheSize(), 0u);
}

TEST(Painting, UncentredTextSharesOneBaseline) {
    // Searches upward from the bottom and skips levels up to 128, so a faint antialiased edge
    // isn't taken for the baseline. Without ink it returns -1, which the check on a catches.
    auto lowestInkRow = [](const wxString& text) {
        wxImage image = Paint(wxSize(80, 60), [&](wxMemoryDC& dc) {
            dc.SetFont(wxFont(wxFontInfo(24).Family(wxFONTFAMILY_SWISS)));
            dc.SetTextForeground(kInk);
            ui::DrawTextInRect(dc, text, wxRect2DDouble(4, 0, 70, 60), false);
        });
        for (int y = image.GetHeight() - 1; y >= 0; --y)
            for (int x = 0; x < image.GetWidth(); ++x)
                if (Level(image, x, y) > 128) return y;
        return -1;
    };
    int a = lowestInkRow("a"), A = lowestInkRow("A");
    EXPECT_GT(a, 0);
    // The two letters differ in height, so centring each by its ink would put their lower edges on
    // different rows.
    EXPECT_NEAR(a, A, 1);
}

TEST(Painting, InitialBadge) {
    // Fill, border and text each use a channel of their own, blue, red and green, so one channel
    // tells which part covered a pixel.
    wxImage image = Paint(wxSize(40, 40), [](wxMemoryDC& dc) {
        ui::DrawInitialBadge(dc, "B", wxRect2DDouble(0, 0, 40, 40), wxColour(0, 0, 200), wxColour(200, 0, 0),
                             wxColour(0, 200, 0));
    });
    EXPECT_EQ(image.GetBlue(20, 4), 200);   // fill inside the circle
    EXPECT_EQ(Level(image, 1, 1), 0);       // outside the circle
    EXPECT_GT(image.GetRed(20, 0), 50);     // the border at the top
    // The letter's exact shape depends on the font, so any clearly green pixel in the middle 20 x
    // 20 px is enough.
    bool text = false;
    for (int x = 10; x < 30; ++x)
        for (int y = 10; y < 30; ++y) text |= image.GetGreen(x, y) > 100;
    EXPECT_TRUE(text);
}

}  // namespace

// A window painting what lies behind it finds the surface's origin from the
// windows' positions, as the display would place it: across nesting, a
// border, a scrolled parent, and between windows in different branches.
TEST(Painting, OriginWithinMatchesTheDisplay) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "origin", wxPoint(40, 30), wxSize(640, 480));
    auto* surface = new wxPanel(frame, wxID_ANY, wxPoint(0, 0), wxSize(640, 480));
    auto* bordered = new wxPanel(surface, wxID_ANY, wxPoint(23, 17), wxSize(300, 200), wxBORDER_SIMPLE);
    auto* inner = new wxPanel(bordered, wxID_ANY, wxPoint(11, 9), wxSize(100, 60));
    auto* scrolled = new wxScrolledWindow(surface, wxID_ANY, wxPoint(340, 40), wxSize(200, 150));
    scrolled->SetVirtualSize(200, 900);
    scrolled->SetScrollRate(0, 10);
    auto* row = new wxPanel(scrolled, wxID_ANY, wxPoint(5, 400), wxSize(150, 30));
    frame->Show();
    // One vertical scroll unit is 10 px, so this scrolls by 300 px. The row created at y = 400
    // then appears at y = 100, inside the 150 px high view.
    scrolled->Scroll(0, 30);
    // The expected values come from screen positions, which are dependable only once the frame is
    // shown and its events have been handled.
    ASSERT_TRUE(testsupport::gui::PumpUntil([&] { return frame->IsShownOnScreen(); }, std::chrono::seconds(5)));
    testsupport::gui::PumpEvents();

    struct Case {
        const char* name;
        const wxWindow* surface;
        const wxWindow* painter;
    } cases[] = {
        {"the surface behind a child", surface, bordered},
        {"behind a grandchild in a border", surface, inner},
        {"behind a row of a scrolled list", surface, row},
        {"a sibling branch", inner, row},
        {"itself", surface, surface},
    };
    // The surface's origin in the painter's coordinates is negative when the painter lies further
    // right and down. For inner it is (-34, -26), from 23 + 11 and 17 + 9, less the border's
    // thickness; for a window compared with itself it is (0, 0).
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ui::OriginWithin(c.surface, c.painter),
                  c.painter->ScreenToClient(c.surface->ClientToScreen(wxPoint(0, 0))));
    }
    frame->Destroy();
    // The frame is deleted from the event loop, so events run once more to keep it out of later
    // tests.
    testsupport::gui::PumpEvents();
}
