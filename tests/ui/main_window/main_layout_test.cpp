/*
 * Opens a real main frame over a temporary project database and checks which content views are
 * shown after each action. The fixture owns the folder, the database path and a log of published
 * notifications. A test stores its projects first, because the frame fills its tree while it is
 * constructed, then opens the frame, acts on it and compares the list of shown views with an
 * expected one. Several tests are tables whose rows run in order on one frame, so a row can depend
 * on what the rows before it left behind. Saved state is read back through a second repository on
 * the same database.
 */
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <wx/splitter.h>
#include <wx/stattext.h>

#include <gtest/gtest.h>

#include "notifications/application/notification_service.h"
#include "shared/language.h"
#include "shared/phosphor.h"
#include "shared/theme.h"
#include "support/gui/gui_test.h"
#include "support/temp_dir.h"
#include "ui/form_controls.h"
#include "ui/agents_view/orchestrator_pane.h"
#include "ui/devices/devices_pane.h"
#include "ui/main_window/main_frame.h"
#include "ui/main_window/header_gradient.h"
#include "ui/main_window/step_card.h"
#include "ui/modern_button.h"
#include "ui/terminal/terminal_pane.h"
#include "ui/terminal/terminal_tabs.h"
#include "ui/tree/modern_tree.h"
#include "ui/tree/sidebar.h"
#include "ui/tree/welcome_pane.h"

namespace {

using projects::model::ItemKind;
using projects::model::TreeNode;
using testsupport::gui::FindWindowByName;
using testsupport::gui::FindWindowsOfType;
using testsupport::gui::PumpEvents;
using namespace std::chrono_literals;

// The content views that are shown, by name.
std::vector<std::string> ShownViews(ui::MainFrame* frame) {
    // A view whose pointer is null counts as hidden. The views are tested in a fixed order, so
    // callers can compare the whole list: if the tutorial stayed visible behind the servers pane,
    // the result would be {"tutorial", "servers"} and a check for {"servers"} would fail.
    std::vector<std::string> shown;
    if (frame->Welcome() && frame->Welcome()->IsShown()) shown.push_back("welcome");
    if (frame->Tutorial() && frame->Tutorial()->IsShown()) shown.push_back("tutorial");
    if (frame->StartPanel() && frame->StartPanel()->IsShown()) shown.push_back("start");
    // The orchestrator pane is looked at only while the tabs window is shown, and then its name
    // takes the place of "tabs". One entry therefore stands for both windows, and the list never
    // holds "tabs" and "agents view" together.
    if (frame->Tabs() && frame->Tabs()->IsShown())
        shown.push_back(frame->Orchestrator() && frame->Orchestrator()->IsShown() ? "agents view" : "tabs");
    if (frame->Devices() && frame->Devices()->IsShown()) shown.push_back("servers");
    return shown;
}

using Views = std::vector<std::string>;

// Looks at direct children only and returns the first with exactly this label, or null when there
// is none. The parent must not be null. The node stays owned by its parent, so the pointer lasts
// only as long as the tree keeps that node.
TreeNode* ChildNamed(TreeNode* parent, const std::string& label) {
    for (const auto& child : parent->children)
        if (child->label == label) return child.get();
    return nullptr;
}

// Gives each test a fresh folder, database path and notification log. A test calls AddProjects
// before Open if it needs projects, since the frame reads the database as it is built.
class MainLayout : public ::testing::Test {
protected:
    void SetUp() override {
        // The language is global and the checks below compare English labels, tooltips and
        // messages, so it is set before each test whatever an earlier one chose.
        shared::SetLanguage(shared::Language::English);
        // The step cards' icons come from the icon font, as in the app.
        static const bool iconFont = shared::phosphor::Load();
        (void)iconFont;
    }
    void TearDown() override {
        // Destroying a top-level window normally only queues its deletion, so the list can be
        // walked meanwhile. The pumping after it lets the loop delete the frames while the
        // fixture, which the subscription made in Open points to, still exists.
        for (wxWindow* w : wxTopLevelWindows) w->Destroy();
        PumpEvents();
    }

    // Two projects: "alpha" with a saved agent "builder", "beta" without.
    void AddProjects() {
        // The folders are created for real because navigating to a project's files scans them, and
        // a missing one publishes a warning. ASSERT_TRUE returns from the function it stands in,
        // so this has to return void, and a failure ends AddProjects but not the calling test.
        alpha_ = (dir_.path() / "alpha").string();
        beta_ = (dir_.path() / "beta").string();
        std::filesystem::create_directories(alpha_);
        std::filesystem::create_directories(beta_);
        projects::model::ProjectRepository repo(db_);
        ASSERT_TRUE(repo.AddProject("alpha", alpha_));
        ASSERT_TRUE(repo.AddProject("beta", beta_));
        ASSERT_TRUE(repo.SaveAgent(alpha_, "builder"));
    }

    // Returns a borrowed pointer: wxWidgets owns the frame, and Destroy is the way to end it. The
    // fixed size keeps the measured positions repeatable, and the 50 ms of events let pending
    // layout work run before a test measures or clicks.
    ui::MainFrame* Open() {
        auto* frame = new ui::MainFrame(std::make_unique<projects::model::ProjectRepository>(db_));
        frame->SetSize(1600, 1000);
        frame->Show();
        // Subscribed only after construction, so messages published while the frame is being built
        // are not in the log. Title and message are joined with ": ", which lets a test compare
        // both in one string.
        frame->Notifications().Subscribe(
            [this](const notifications::model::Notification& n) { published_.push_back(n.title + ": " + n.message); });
        PumpEvents(50ms);
        return frame;
    }

    // Projects hang below the root's first child, not below the root itself. Gives null when no
    // project has this label.
    TreeNode* Project(ui::MainFrame* frame, const std::string& label) {
        return ChildNamed(frame->GetSidebar()->tree->FirstChildOfRoot(), label);
    }

    testsupport::TempDir dir_;
    // Has to stay declared after dir_: members are initialised in declaration order, and this one
    // takes its value from dir_.path().
    std::string db_ = (dir_.path() / "state.db").string();
    std::string alpha_, beta_;
    // Nothing clears this during a test, so expected lists are cumulative and hold the earlier
    // messages too.
    std::vector<std::string> published_;
};

TEST_F(MainLayout, BuildsTheNamedWindowsWithTheWelcomePaneInFront) {
    ui::MainFrame* frame = Open();
    EXPECT_EQ(frame->GetTitle(), "Brisquel");

    // The cast yields null both when no window has the name and when the window has another type,
    // so the assertion after it covers both.
    auto* splitter = dynamic_cast<wxSplitterWindow*>(FindWindowByName("splitter", frame));
    ASSERT_NE(splitter, nullptr);
    EXPECT_TRUE(splitter->IsSplit());
    EXPECT_EQ(splitter->GetSplitMode(), wxSPLIT_VERTICAL);
    EXPECT_EQ(splitter->GetMinimumPaneSize(), 240);
    // The sidebar lies one level deeper than the content: the left pane is a wrapper window around
    // it, while the right pane is the content panel itself.
    EXPECT_EQ(frame->GetSidebar()->GetParent(), splitter->GetWindow1());
    EXPECT_EQ(frame->ContentPanel(), splitter->GetWindow2());
    // With the frame 1600 wide, a sash at 320 leaves both sides above the minimum of 240, so the
    // splitter has no cause to move it.
    EXPECT_EQ(splitter->GetSashPosition(), 320);

    for (const char* name : {"workspace-welcome", "workspace-tutorial", "stopped-agent", "start-agent",
                             "workspace-header-actions", "orchestrator-view-toggle"})
        EXPECT_NE(FindWindowByName(name, frame), nullptr) << name;
    EXPECT_EQ(FindWindowByName("workspace-welcome", frame), frame->Welcome());
    EXPECT_EQ(FindWindowByName("workspace-tutorial", frame), frame->Tutorial());
    EXPECT_EQ(FindWindowByName("stopped-agent", frame), frame->StartPanel());
    EXPECT_EQ(FindWindowByName("start-agent", frame)->GetParent(), frame->StartPanel());

    // Three step cards, each with an icon and a title.
    int icons = 0, titles = 0;
    // Each comparison adds 0 or 1, so the labels are counted by name and other texts in the cards
    // add nothing.
    for (wxStaticText* text : FindWindowsOfType<wxStaticText>(frame->Tutorial())) {
        icons += text->GetName() == "tutorial-step-icon";
        titles += text->GetName() == "tutorial-step-title";
    }
    EXPECT_EQ(icons, 3);
    EXPECT_EQ(titles, 3);

    // The header sits at the content's top right, over the band.
    wxWindow* header = FindWindowByName("workspace-header-actions", frame);
    EXPECT_EQ(header->GetParent(), frame->ContentPanel());
    EXPECT_NE(header->FindWindow(wxID_PREFERENCES), nullptr);
    const wxRect placed = header->GetRect();
    EXPECT_EQ(placed.y, 1);
    EXPECT_EQ(placed.height, 44);
    // GetRight is the last column inside the rectangle, x + width - 1. A header 200 wide at x 800
    // has its right at 999, and adding 1 gives the client width of 1000 when it touches the edge.
    EXPECT_EQ(placed.GetRight() + 1, frame->ContentPanel()->GetClientSize().x);
    // The tabs report this width separately from the header window, so a change to the header's
    // size has to reach them as well.
    EXPECT_EQ(frame->Tabs()->HeaderActionsWidth(), placed.width);

    EXPECT_EQ(ShownViews(frame), (Views{"welcome"}));
    EXPECT_NE(frame->Projects(), nullptr);
    EXPECT_NE(frame->Agents(), nullptr);
    EXPECT_NE(frame->Pipelines(), nullptr);
    // The folder has to exist before an image is written into it, and creating it again does no
    // harm. No check in this test depends on the images.
    std::filesystem::create_directories(testsupport::gui::ScreenshotDir());
    testsupport::gui::SaveScreenshot(frame, testsupport::gui::ScreenshotDir() / "main_layout.png");
    // Runs the callback directly, without a click. It brings the tutorial to the front, and the
    // second image is taken after 100 ms of events.
    frame->Welcome()->on_start();
    PumpEvents(100ms);
    testsupport::gui::SaveScreenshot(frame, testsupport::gui::ScreenshotDir() / "tutorial_first_start.png");
}

TEST_F(MainLayout, HeaderControlsShowTheBandBehindThem) {
    ui::MainFrame* frame = Open();
    auto* toggle = dynamic_cast<ui::FormCheckBox*>(FindWindowByName("orchestrator-view-toggle", frame));
    ASSERT_NE(toggle, nullptr);
    PumpEvents(100ms);
    // A spot right of the label, inside the toggle: the band, not black.
    const wxColour behind = testsupport::gui::ScreenPixel(toggle, wxPoint(toggle->GetClientSize().x - 2, 3));
    const std::array<wxColour, 3> band = ui::HeaderGradientColours();
    // The sampled pixel can lie between two colours of the gradient, so the match is loose: the
    // three channel differences are added and must stay below 60. Being off by 19 in each channel
    // gives 57 and passes, while 20 in each gives 60 and fails.
    auto near = [](const wxColour& a, const wxColour& b) {
        return std::abs(a.Red() - b.Red()) + std::abs(a.Green() - b.Green()) + std::abs(a.Blue() - b.Blue()) < 60;
    };
    EXPECT_TRUE(near(behind, band[0]) || near(behind, band[1]) || near(behind, band[2]))
        << behind.GetAsString(wxC2S_HTML_SYNTAX);

    // Ticking the toggle brings the agents view in front; unticking it
    // leaves it for the tutorial when no terminal is open.
    toggle->Toggle();
    EXPECT_TRUE(toggle->IsChecked());
    EXPECT_EQ(ShownViews(frame), (Views{"agents view"}));
    // The window began on the welcome pane, yet unticking does not go back there: with no terminal
    // open the tutorial follows.
    toggle->Toggle();
    EXPECT_FALSE(toggle->IsChecked());
    EXPECT_EQ(ShownViews(frame), (Views{"tutorial"}));
}

// Runs the frame's view-changing calls one after another and demands a single shown view after
// each. The steps share one frame, so a view that fails to hide itself shows up as a second entry
// in the next step.
TEST_F(MainLayout, EveryOperationLeavesExactlyOneContentView) {
    AddProjects();
    ui::MainFrame* frame = Open();
    TreeNode* alpha = Project(frame, "alpha");
    ASSERT_NE(alpha, nullptr);
    // The builder node is looked up only after this navigation, which is relied on to have the
    // project's saved agents in the tree.
    frame->OnSidebarNavigate(ui::NavKind::ProjectAgents, alpha);
    TreeNode* builder = ChildNamed(alpha, "builder");
    ASSERT_NE(builder, nullptr);

    struct Step {
        const char* what;
        std::function<void()> run;
        Views shown;
    };
    // The order of the rows matters. "tabs without a page" falls back to the tutorial because no
    // tab exists yet, while the same call in "tabs again" shows the tabs, since a row in between
    // opened one. A row inserted here changes the starting point of those after it.
    const std::vector<Step> steps = {
        {"welcome", [&] { frame->ShowWelcome(); }, {"welcome"}},
        {"welcome start", [&] { frame->Welcome()->on_start(); }, {"tutorial"}},
        {"start panel", [&] { frame->ShowAgentStartState(builder); }, {"start"}},
        {"tabs without a page", [&] { frame->ShowAgentContent(); }, {"tutorial"}},
        {"start panel again", [&] { frame->ShowAgentStartState(builder); }, {"start"}},
        {"welcome clears the agent", [&] { frame->ShowWelcome(); }, {"welcome"}},
        {"tabs with a page",
         [&] {
             // The first tab of this test. From here on ShowAgentContent has a page to show and no
             // longer falls back to the tutorial.
             frame->Tabs()->NewTab("shell", false, alpha, std::nullopt);
             frame->ShowAgentContent();
         },
         {"tabs"}},
        {"servers", [&] { frame->ShowDevices(); }, {"servers"}},
        {"tabs again", [&] { frame->ShowAgentContent(); }, {"tabs"}},
        {"servers again", [&] { frame->ShowDevices(); }, {"servers"}},
        {"tutorial", [&] { frame->ShowAgentEmptyState(alpha); }, {"tutorial"}},
        {"welcome start while hidden does nothing", [&] { frame->OnWelcomeStart(); }, {"tutorial"}},
    };
    for (const Step& step : steps) {
        step.run();
        EXPECT_EQ(ShownViews(frame), step.shown) << step.what;
        // The agent kept for the start panel must be dropped as soon as another view takes over.
        // After "start panel" it is builder, and after "tabs without a page" it is null again, so
        // a later action cannot work on an agent that is no longer on screen.
        if (step.shown == Views{"start"}) EXPECT_EQ(frame->StartStateAgent(), builder) << step.what;
        else EXPECT_EQ(frame->StartStateAgent(), nullptr) << step.what;
    }
}

TEST_F(MainLayout, SidebarNavigationChoosesTheView) {
    AddProjects();
    ui::MainFrame* frame = Open();
    TreeNode* alpha = Project(frame, "alpha");
    TreeNode* beta = Project(frame, "beta");
    ASSERT_TRUE(alpha && beta);
    // Puts the saved agents under the project node without changing the view, so the first step
    // below still starts from the welcome pane.
    frame->LoadAgentConfigsForProject(alpha);
    TreeNode* builder = ChildNamed(alpha, "builder");
    ASSERT_NE(builder, nullptr);
    ui::ModernTree* tree = frame->GetSidebar()->tree;
    using ui::NavKind;

    struct Step {
        const char* what;
        std::function<void()> run;
        Views shown;
    };
    // The same kind of navigation gives different views depending on the current project, the
    // tree's selection and the open tabs. Without a project, the first row leaves the welcome pane
    // alone because nothing was chosen before, while the last row leaves beta and so ends on the
    // tutorial.
    const std::vector<Step> steps = {
        {"no project, tabs already without one: unchanged",
         [&] { frame->OnSidebarNavigate(NavKind::NoProjectAgents, nullptr); }, {"welcome"}},
        {"files of a new project: its tutorial",
         [&] { frame->OnSidebarNavigate(NavKind::ProjectFiles, alpha); }, {"tutorial"}},
        {"selecting a stopped agent: its start panel", [&] { tree->Select(builder); }, {"start"}},
        {"files of the same project again: unchanged",
         [&] { frame->OnSidebarNavigate(NavKind::ProjectFiles, alpha); }, {"start"}},
        {"agents view", [&] { frame->OnSidebarNavigate(NavKind::AgentsView, alpha); }, {"agents view"}},
        {"servers after the agents view: the Servers pane alone",
         [&] { frame->OnSidebarNavigate(NavKind::Servers, alpha); }, {"servers"}},
        {"agents of the project with its agent selected: the start panel",
         [&] {
             // Puts the tutorial in front first, so that the start panel can only come from the
             // navigation after it. The agent is still selected in the tree from an earlier row.
             frame->ShowAgentEmptyState(alpha);
             frame->OnSidebarNavigate(NavKind::ProjectAgents, alpha);
         },
         {"start"}},
        {"agents of another project: its tutorial",
         [&] { frame->OnSidebarNavigate(NavKind::ProjectAgents, beta); }, {"tutorial"}},
        {"agents of a project with a tab: the tabs",
         [&] {
             // The row before made the same navigation to beta and got the tutorial. The tab that
             // now belongs to beta is the only difference, and it turns the result into the tabs.
             frame->Tabs()->NewTab("shell", false, beta, std::nullopt);
             frame->OnSidebarNavigate(NavKind::ProjectAgents, beta);
         },
         {"tabs"}},
        {"no project after a project: the tutorial",
         [&] { frame->OnSidebarNavigate(NavKind::NoProjectFiles, nullptr); }, {"tutorial"}},
    };
    for (const Step& step : steps) {
        step.run();
        EXPECT_EQ(ShownViews(frame), step.shown) << step.what;
    }
    // Files navigation selected the project row; no project forgot the saved
    // selection.
    EXPECT_EQ(projects::model::ProjectRepository(db_).LoadSelectedProjectPath(), "");
    // Goes from no project back to alpha, so both the tree's row and the saved path have to
    // change. The new repository below reads the path from the database, not from anything the
    // frame holds in memory.
    frame->OnSidebarNavigate(NavKind::ProjectFiles, alpha);
    EXPECT_EQ(tree->Selected(), alpha);
    EXPECT_EQ(projects::model::ProjectRepository(db_).LoadSelectedProjectPath(), alpha->path);
}

TEST_F(MainLayout, FillsTheTreeAndReselectsTheLastProject) {
    testsupport::TempDir dir;
    const std::filesystem::path first = dir.path() / "alpha";
    const std::filesystem::path second = dir.path() / "beta";
    std::filesystem::create_directories(first);
    std::filesystem::create_directories(second);
    const std::string db = (dir.path() / "state.db").string();
    {
        // Lives only in this block, so it is closed before the frame gets its own repository on
        // the same database.
        projects::model::ProjectRepository repo(db);
        ASSERT_TRUE(repo.AddProject("alpha", first.string()));
        ASSERT_TRUE(repo.AddProject("beta", second.string()));
        // The second project is saved on purpose: a frame that simply took the first row would
        // fail the last check.
        ASSERT_TRUE(repo.SaveSelectedProjectPath(second.string()));
    }
    // Built without Open, so it is neither shown nor given any events. The tree and the selected
    // project must therefore be complete when the constructor returns.
    auto* frame = new ui::MainFrame(std::make_unique<projects::model::ProjectRepository>(db));
    ui::ModernTree* tree = frame->GetSidebar()->tree;
    ASSERT_NE(tree, nullptr);
    std::vector<std::string> paths;
    for (const auto& child : tree->FirstChildOfRoot()->children) paths.push_back(child->path);
    EXPECT_EQ(paths, (std::vector<std::string>{first.string(), second.string()}));
    ASSERT_NE(frame->GetSidebar()->currentProject, nullptr);
    EXPECT_EQ(frame->GetSidebar()->currentProject->path, second.string());
}

TEST_F(MainLayout, ReselectsOnlyAnExactlyMatchingSavedProject) {
    AddProjects();
    std::string upper = alpha_;
    // The parameter is unsigned char because toupper is undefined for negative values other than
    // EOF, which a plain char above 127 can become. The path ends in "alpha", so the result
    // differs from the stored path in any case.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    struct Case {
        std::string saved;
        std::string selected;  // the sidebar's project afterwards; empty: none
    };
    // Only the first path equals a stored one character by character. The last names the same
    // folder as the first but has a slash added, so it would match if paths were normalised before
    // the comparison.
    for (const Case& c : std::vector<Case>{{alpha_, alpha_},
                                           {(dir_.path() / "gone").string(), ""},
                                           {upper, ""},
                                           {alpha_ + "/", ""}}) {
        ASSERT_TRUE(projects::model::ProjectRepository(db_).SaveSelectedProjectPath(c.saved));
        ui::MainFrame* frame = Open();
        TreeNode* current = frame->GetSidebar()->currentProject;
        // A null project is turned into an empty string, so that "none" can be compared with the
        // table's empty entry.
        EXPECT_EQ(current ? current->path : std::string(), c.selected) << c.saved;
        // A saved path that names no project is forgotten.
        EXPECT_EQ(projects::model::ProjectRepository(db_).LoadSelectedProjectPath(), c.selected) << c.saved;
        // The saved path is read when a frame starts, so each case needs a new one. The old frame
        // is destroyed and its events run before the next case writes its path.
        frame->Destroy();
        PumpEvents();
    }
}

TEST_F(MainLayout, TutorialMarksTheStepsDone) {
    AddProjects();
    ui::MainFrame* frame = Open();
    TreeNode* alpha = Project(frame, "alpha");
    TreeNode* beta = Project(frame, "beta");
    // Alpha's agent has to be in the tree for the last case. Beta has none saved, which gives the
    // middle case its open second step.
    frame->LoadAgentConfigsForProject(alpha);

    // Three cards but two buttons: the launch step has none. The indexes follow window order, so 0
    // is the project step and 1 the agent step, as the labels checked below confirm.
    std::vector<ui::ModernButton*> buttons = FindWindowsOfType<ui::ModernButton>(frame->Tutorial());
    ASSERT_EQ(buttons.size(), 2u);
    std::vector<wxStaticText*> icons;
    for (wxStaticText* text : FindWindowsOfType<wxStaticText>(frame->Tutorial()))
        if (text->GetName() == "tutorial-step-icon") icons.push_back(text);
    ASSERT_EQ(icons.size(), 3u);
    const wxString done(wxUniChar(0xE184));

    // Enabled and done are separate for the second step. Without a project it is neither, because
    // there is nowhere to put an agent; with a project that has an agent it is done and the button
    // is off again.
    struct Case {
        const char* what;
        TreeNode* project;
        bool projectDone, agentDone, newAgentEnabled;
        wxString tooltip;
    };
    const std::vector<Case> cases = {
        {"no project", nullptr, false, false, false, "Select a project before creating an agent."},
        {"a project without agents", beta, true, false, true, ""},
        {"a project with an agent", alpha, true, true, false, ""},
    };
    for (const Case& c : cases) {
        // One tutorial pane goes through all the cases, so each call must also clear what the last
        // one set. The tooltip of the first case, for instance, has to be empty again in the
        // second.
        frame->ShowAgentEmptyState(c.project);
        EXPECT_EQ(buttons[0]->GetLabel(), c.projectDone ? "Completed" : "Add project") << c.what;
        EXPECT_EQ(buttons[0]->IsEnabled(), !c.projectDone) << c.what;
        EXPECT_EQ(buttons[1]->GetLabel(), c.agentDone ? "Completed" : "New agent") << c.what;
        EXPECT_EQ(buttons[1]->IsEnabled(), c.newAgentEnabled) << c.what;
        EXPECT_EQ(buttons[1]->GetToolTipText(), c.tooltip) << c.what;
        EXPECT_EQ(icons[0]->GetLabel() == done, c.projectDone) << c.what;
        EXPECT_EQ(icons[1]->GetLabel() == done, c.agentDone) << c.what;
        // IsThisEnabled reads the card's own flag. IsEnabled would also be false because of a
        // disabled parent and could hide a mistake in the card.
        EXPECT_EQ(icons[0]->GetParent()->IsThisEnabled(), !c.projectDone) << c.what;
        EXPECT_NE(icons[2]->GetLabel(), done) << "the launch step is never marked";
        // Open steps show their icon large and in the full accent; done ones
        // in the readable dim text.
        for (int i = 0; i < 3; ++i) {
            // For index 2 both parts are false, so the launch step is held to the look of an open
            // step in every case.
            const bool stepDone = (i == 0 && c.projectDone) || (i == 1 && c.agentDone);
            EXPECT_EQ(icons[i]->GetForegroundColour(),
                      stepDone ? shared::currentTheme.Role(23) : shared::currentTheme.Role(13))
                << c.what << " step " << i + 1;
            EXPECT_GE(icons[i]->GetTextExtent(icons[i]->GetLabel()).y, 20) << c.what << " step " << i + 1;
        }
    }
}

TEST(StepCard, PlayMarkerSplitsTheDescription) {
    struct Case {
        wxString description, before, after;
        bool play;
    };
    // Only the first marker splits the text: "a {play} b {play}" gives "a " and " b {play}", with
    // the second marker left as plain text. Without a marker everything lands in the first part.
    // Spaces next to the marker are kept, since the two parts are drawn on either side of the
    // glyph.
    for (const Case& c : std::vector<Case>{{"Plain text.", "Plain text.", "", false},
                                           {"Press {play} here.", "Press ", " here.", true},
                                           {"{play} first", "", " first", true},
                                           {"a {play} b {play}", "a ", " b {play}", true}}) {
        const ui::main_window::PlaySplit split = ui::main_window::SplitAtPlayMarker(c.description);
        EXPECT_EQ(split.before, c.before) << c.description;
        EXPECT_EQ(split.after, c.after) << c.description;
        EXPECT_EQ(split.hasPlay, c.play) << c.description;
    }
}

TEST_F(MainLayout, StepCardsDrawThePlayGlyphInline) {
    shared::SetLanguage(shared::Language::English);
    // A bare frame keeps the main window's own cards out of the counts. It is a top-level window,
    // so TearDown destroys it like the others.
    auto* frame = new wxFrame(nullptr, wxID_ANY, "cards", wxDefaultPosition, wxSize(700, 300));
    auto* panel = new wxPanel(frame);
    using ui::main_window::MakeStepCard;
    using ui::main_window::StepCardContent;
    // Both are filled from outside: MakeStepCard stores the second card's button through the
    // address of kept, and the button's callback raises clicks. They must outlive the card's use
    // of them.
    ui::ModernButton* kept = nullptr;
    int clicks = 0;
    wxPanel* withPlay = MakeStepCard(panel, panel,
                                     StepCardContent{0xEAE8, "Launch", "{play} beside an agent", "", {}, nullptr});
    wxPanel* plain = MakeStepCard(panel, panel, StepCardContent{0xE256, "Choose", "One text", "Go", [&] { ++clicks; }, &kept});
    frame->Show();
    PumpEvents();

    wxWindow* glyph = FindWindowByName("Start agent", withPlay);
    ASSERT_NE(glyph, nullptr);
    EXPECT_EQ(glyph->GetMinSize(), wxSize(12, 12));
    // "{play} beside an agent" splits into an empty part and " beside an agent". The empty part
    // still gets a label of its own, so there are four texts, against three on the card without a
    // marker.
    EXPECT_EQ(FindWindowsOfType<wxStaticText>(withPlay).size(), 4u) << "icon, title, empty text, text";
    EXPECT_EQ(FindWindowByName("Start agent", plain), nullptr);
    EXPECT_EQ(FindWindowsOfType<wxStaticText>(plain).size(), 3u) << "icon, title, one text";
    EXPECT_GE(plain->GetMinSize().y, 72);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->GetParent(), plain);
    kept->Activate();
    EXPECT_EQ(clicks, 1);
}

TEST_F(MainLayout, UnreadableProjectFolderIsReportedOncePerFailure) {
    AddProjects();
    ui::MainFrame* frame = Open();
    TreeNode* beta = Project(frame, "beta");
    // Has the form of the log entries, title and message joined by ": ", and names the folder by
    // its full path.
    const std::string warning =
        "Project files could not be read: Unable to scan " + beta_ + ". Select this project again to retry.";
    struct Step {
        bool folderExists;
        std::vector<std::string> published;
    };
    // The lists are cumulative. The folder is missing in the first two steps, which report it
    // once. The third step finds it again and adds nothing, but ends that failure, so when it is
    // missing again in the fourth step a second warning follows.
    for (const Step& step : std::vector<Step>{{false, {warning}},
                                              {false, {warning}},
                                              {true, {warning}},
                                              {false, {warning, warning}}}) {
        // The disk is changed before the navigation that scans it. Both calls accept a state that
        // is already reached, so removing the missing folder again in the second step is no error.
        if (step.folderExists) std::filesystem::create_directories(beta_);
        else std::filesystem::remove_all(beta_);
        frame->OnSidebarNavigate(ui::NavKind::ProjectFiles, beta);
        EXPECT_EQ(published_, step.published);
    }
}

TEST_F(MainLayout, ControlTabCyclesTabsAndEditCommandsPassOnWithoutATerminal) {
    AddProjects();
    ui::MainFrame* frame = Open();
    TreeNode* alpha = Project(frame, "alpha");
    frame->OnSidebarNavigate(ui::NavKind::ProjectAgents, alpha);
    ui::TerminalTabs* tabs = frame->Tabs();
    // Each new tab becomes the selected one, so after two of them the selection is 1, the starting
    // point of the key table.
    tabs->NewTab("one", false, alpha, std::nullopt);
    tabs->NewTab("two", false, alpha, std::nullopt);
    frame->ShowAgentContent();
    PumpEvents();
    ASSERT_EQ(tabs->Selection(), 1);
    frame->GetSidebar()->tree->SetFocus();

    struct Key {
        int modifiers;
        int selection;
    };
    // From 1, Ctrl+Tab wraps round to 0 and then goes on to 1, and with Shift it steps back to 0.
    // Ctrl+Alt+Tab and a plain Tab are not taken and leave 0 as it is.
    for (const Key& key : std::vector<Key>{{wxMOD_CONTROL, 0},
                                           {wxMOD_CONTROL, 1},
                                           {wxMOD_CONTROL | wxMOD_SHIFT, 0},
                                           {wxMOD_CONTROL | wxMOD_ALT, 0},
                                           {wxMOD_NONE, 0}}) {
        // Selecting a tab focuses its terminal, which would take the key.
        frame->GetSidebar()->tree->SetFocus();
        PumpEvents();
        testsupport::gui::SendCharHook(frame, WXK_TAB, key.modifiers);
        EXPECT_EQ(tabs->Selection(), key.selection) << key.modifiers;
    }

    // With the welcome pane in front the tabs are not on screen.
    frame->ShowWelcome();
    testsupport::gui::SendCharHook(frame, WXK_TAB, wxMOD_CONTROL);
    // Had the key still reached the tabs, the selection would have moved from 0 to 1.
    EXPECT_EQ(tabs->Selection(), 0);

    for (int id : {wxID_COPY, wxID_PASTE, wxID_SELECTALL}) {
        wxCommandEvent event(wxEVT_MENU, id);
        // Starts with the flag cleared, so that a skipped event afterwards proves the handler
        // itself passed it on. A handler that kept it would stop the focused control from copying
        // or pasting.
        event.Skip(false);
        if (id == wxID_COPY) frame->OnCopy(event);
        if (id == wxID_PASTE) frame->OnPaste(event);
        if (id == wxID_SELECTALL) frame->OnSelectAll(event);
        EXPECT_TRUE(event.GetSkipped()) << "left to the focused control: " << id;
    }
}

TEST_F(MainLayout, RebuildReplacesTheContentAndRefillsTheTree) {
    AddProjects();
    ASSERT_TRUE(projects::model::ProjectRepository(db_).SaveSelectedProjectPath(beta_));
    ui::MainFrame* frame = Open();
    // A weak reference turns null when the window is destroyed, which makes it possible to ask
    // about the old splitter later. A plain pointer would dangle.
    wxWeakRef<wxWindow> oldSplitter(FindWindowByName("splitter", frame));
    ASSERT_TRUE(oldSplitter);
    frame->ShowMain();
    PumpEvents();
    std::vector<wxWindow*> splitters;
    // Keeps only splitters whose top-level window is this frame. Exactly one must be left, so old
    // content that was merely hidden would be counted and fail.
    for (wxWindow* w : FindWindowsOfType<wxSplitterWindow>(frame))
        if (wxGetTopLevelParent(w) == frame) splitters.push_back(w);
    ASSERT_EQ(splitters.size(), 1u);
    EXPECT_FALSE(oldSplitter) << "the old content is destroyed";
    // The first start would show the welcome pane, but a rebuild ends on the tutorial, with the
    // saved project selected again.
    EXPECT_EQ(ShownViews(frame), (Views{"tutorial"}));
    ASSERT_NE(frame->GetSidebar()->currentProject, nullptr);
    EXPECT_EQ(frame->GetSidebar()->currentProject->path, beta_);
    EXPECT_EQ(frame->GetSidebar()->tree->FirstChildOfRoot()->children.size(), 2u);
}

}  // namespace

namespace {

TEST_F(MainLayout, RestartedEntranceContinuesFromWhereTheWindowIs) {
    ui::MainFrame* frame = Open();
    // The slide needs a view that is on screen and at rest. Its x is read before any slide starts,
    // because every later position is measured against it.
    frame->ShowAgentEmptyState(nullptr);
    PumpEvents();
    wxWindow* view = frame->Tutorial();
    const int base = view->GetPosition().x;

    // Caught on its way: a busy machine can let a whole slide pass between
    // two turns of the loop, so it is started again until one is caught.
    int halfway = base;
    // Stops at the first attempt that catches the view away from its resting place, or after 20.
    // If a slide ran to its end within one turn of the loop, halfway equals base and the next
    // attempt follows.
    for (int attempt = 0; attempt < 20 && halfway == base; ++attempt) {
        // The slide before has ended: a start during one continues it.
        if (attempt > 0) PumpEvents(600ms);
        frame->AnimateContentEntrance(view, 200);
        // A fresh start moves the view to the full offset at once, before any event runs; the
        // slide then brings it back to base.
        EXPECT_EQ(view->GetPosition().x, base + 200);
        ASSERT_TRUE(testsupport::gui::PumpUntil([&] { return view->GetPosition().x < base + 180; }, 2s));
        halfway = view->GetPosition().x;
    }
    ASSERT_GT(halfway, base) << "every slide ended before the restart";

    frame->AnimateContentEntrance(view, 200);
    // No events run between reading halfway and this check, so the position can be compared
    // exactly. A restart that began from the full offset would give base + 200 here.
    EXPECT_EQ(view->GetPosition().x, halfway);
    ASSERT_TRUE(testsupport::gui::PumpUntil([&] { return view->GetPosition().x == base; }, 2s));

    // The welcome pane stops a running slide and leaves nothing offset.
    frame->AnimateContentEntrance(view, 200);
    frame->ShowWelcome();
    frame->ShowAgentEmptyState(nullptr);
    // Long enough for a slide that was still running to move the view, so the check also fails
    // when it was only hidden and not stopped.
    PumpEvents(350ms);
    EXPECT_EQ(view->GetPosition().x, base);
}

}  // namespace
