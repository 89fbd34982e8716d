/*
 * Builds the pane's controls, connects their events, and handles sizing, theme changes and custom
 * painting. The constructor creates everything first, then binds the handlers, and only then sets
 * constructed_, which lets UpdateActions and RefreshLayout work. Helpers register what they
 * create: Themed records surfaces for RefreshTheme, and Label keeps the unwrapped text for
 * RefreshLayout. Both methods also find windows by name, so the names given here matter. The lists
 * hold plain pointers, so a registered window has to live as long as the pane.
 */
#include "platform/native_looks.h"
#include "shared/fonts.h"
#include "shared/theme.h"
#include "ui/form_controls.h"
#include "ui/modern_button.h"
#include "ui/painting.h"
#include "ui/review/review_pane.h"

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/scrolwin.h>
#include <wx/simplebook.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/stc/stc.h>
#include <wx/textctrl.h>
#include <wx/wrapsizer.h>

#include <algorithm>
#include <functional>

namespace ui {
namespace {

// Lies outside the theme's roles, so the editor's surface colour can travel through the same int
// parameter and be stored in themedSurfaces_.
constexpr int kEditorSurface = -1;

// Looks the colour up on each call. Paint handlers that call it therefore follow a theme change
// with a repaint, while colours already set on a window must be set again.
wxColour Role(int n) { return n == kEditorSurface ? shared::EditorTheme::Current().surface : shared::currentTheme.Role(n); }

wxFont UiFont(int size, wxFontWeight weight = wxFONTWEIGHT_NORMAL) { return shared::MakeUIFont(size, weight, false); }

// The field's rounded frame: the shell, not the field, goes into sizers.
wxPanel* InputShell(wxTextCtrl* field) {
    wxWindow* parent = field->GetParent();
    // Created in two steps so that the background style is in place before the native window
    // exists. wxAutoBufferedPaintDC expects that style.
    auto* shell = new wxPanel();
    shell->SetBackgroundStyle(wxBG_STYLE_PAINT);
    shell->Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    shell->SetBackgroundColour(Role(21));
    wxSize const size = field->GetMinSize();
    field->Reparent(shell);
    field->SetBackgroundColour(Role(21));
    // The width now belongs to the shell; a minimum left on the field would keep the frame from
    // shrinking.
    field->SetMinSize(wxSize(0, size.y));
    shell->SetMinSize(wxSize(size.x, size.y < 0 ? 32 : size.y + 4));
    auto* column = new wxBoxSizer(wxVERTICAL);
    auto* inner = new wxBoxSizer(wxHORIZONTAL);
    inner->Add(field, 1, wxEXPAND | wxLEFT | wxRIGHT, 7);
    column->Add(inner, 1, wxEXPAND | wxTOP | wxBOTTOM, 2);
    shell->SetSizer(column);
    shell->Bind(wxEVT_PAINT, [shell, field](wxPaintEvent&) {
        wxAutoBufferedPaintDC dc(shell);
        // The corners outside the rounded outline show the parent's colour, read at paint time so
        // it follows the theme.
        wxColour const surround = shell->GetParent() ? shell->GetParent()->GetBackgroundColour() : Role(21);
        dc.SetBackground(wxBrush(surround));
        dc.Clear();
        ContextOf context(dc);
        if (!context.gc) return;
        context.gc->SetBrush(wxBrush(Role(21)));
        bool const focused = wxWindow::FindFocus() == field;
        wxSize const client = shell->GetClientSize();
        StrokeRoundedRect(context.gc, wxRect2DDouble(0, 0, client.x, client.y), focused ? Role(13) : Role(19),
                          focused ? 2 : 1, 5.0);
    });
    // The outline depends on the focus, so both focus events repaint the shell. Skip lets the text
    // control do its own focus handling, such as showing the caret.
    auto repaint = [shell](wxFocusEvent& event) {
        shell->Refresh();
        event.Skip();
    };
    field->Bind(wxEVT_SET_FOCUS, repaint);
    field->Bind(wxEVT_KILL_FOCUS, repaint);
    // Clicks on the border around the text land on the shell and are passed on as focus.
    shell->Bind(wxEVT_LEFT_DOWN, [field](wxMouseEvent&) { field->SetFocus(); });
    return shell;
}

// Adds a compact button that runs the action when clicked. The parent's background must be set
// beforehand, because the button copies it. The action is copied into the handler, so the caller's
// object may go away, but it must not be empty.
ModernButton* Button(wxWindow* parent, wxSizer* sizer, wxString const& label, std::function<void()> const& action) {
    // The style hangs on the label text, so rewording one of these two labels also turns its
    // button into a secondary one.
    bool const primary = label == "Analyze with AI" || label == "Pull review";
    auto* button = new ModernButton(parent, label, primary ? ModernButton::Style::Primary : ModernButton::Style::Secondary);
    button->SetBackgroundColour(parent->GetBackgroundColour());
    button->SetCompact(true);
    button->SetFont(UiFont(11));
    // The size has to be measured after the compact mode and font are set, or the minimum would
    // fit the earlier look.
    button->InvalidateBestSize();
    button->SetMinSize(button->GetBestSize());
    parent->Layout();
    button->Refresh();
    // Drawn whole with the hover chrome so the compact buttons of this
    // dense layout always read as buttons.
    button->Bind(wxEVT_PAINT, [button](wxPaintEvent&) {
        wxAutoBufferedPaintDC dc(button);
        wxColour const surround = button->GetParent()->GetBackgroundColour();
        dc.SetBackground(wxBrush(surround));
        dc.Clear();
        button->Render(dc, wxRect(button->GetClientSize()), true, false, 1.0f);
    });
    button->Bind(wxEVT_BUTTON, [action](wxCommandEvent&) { action(); });
    sizer->Add(button, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    return button;
}

// Lays the sizer out over the client width and at least the content's
// height, and scrolls over that.
void FitScrolledPage(wxScrolledWindow* page) {
    wxSizer* sizer = page->GetSizer();
    if (!sizer) return;
    wxSize const client = page->GetClientSize();
    int const height = std::max(client.y, sizer->GetMinSize().y);
    sizer->SetDimension(wxPoint(0, 0), wxSize(client.x, height));
    page->SetVirtualSize(client.x, height);
}

// The page's content has to be fitted again on each resize, since its width follows the client
// area.
void BindScrolledPageSize(wxScrolledWindow* page) {
    page->Bind(wxEVT_SIZE, [page](wxSizeEvent& event) {
        FitScrolledPage(page);
        event.Skip();
    });
}

// Breaks `text` into lines no wider than `width` at spaces; a word wider than
// the width keeps a line of its own.
wxString WrapText(wxDC& dc, wxString const& text, int width) {
    wxString out;
    for (wxString const& line : wxSplit(text, '\n', '\\')) {
        if (!out.empty()) out += "\n";
        wxString current;
        for (wxString const& word : wxSplit(line, ' ', '\\')) {
            if (current.empty()) {
                current = word;
                continue;
            }
            wxString const candidate = current + " " + word;
            // The width is measured on the whole candidate line, not summed word by word, so
            // spaces and kerning are counted.
            if (dc.GetTextExtent(candidate).x > width) {
                out += current + "\n";
                current = word;
            } else {
                current = candidate;
            }
        }
        out += current;
    }
    return out;
}

// Counts an empty text as one line, so an empty label still gets a line's height.
int LineCount(wxString const& text) { return static_cast<int>(text.Freq('\n')) + 1; }

// Visits a window before its children. The callback must not add or remove children, since the
// list being walked belongs to the window.
void ForEachDescendant(wxWindow* window, std::function<void(wxWindow*)> const& visit) {
    for (wxWindow* child : window->GetChildren()) {
        visit(child);
        ForEachDescendant(child, visit);
    }
}

// Works from the innermost windows outwards, so nested content has its size before the page around
// it measures its scroll range.
void FitScrolledDescendants(wxWindow* window) {
    for (wxWindow* child : window->GetChildren()) FitScrolledDescendants(child);
    if (auto* scrolled = dynamic_cast<wxScrolledWindow*>(window)) {
        scrolled->Layout();
        scrolled->FitInside();
    }
}

}  // namespace

// Use this for a surface that must follow theme changes: the role is stored, not the colour, and
// RefreshTheme looks it up again.
void ReviewPane::Themed(wxWindow* window, int role) {
    window->SetBackgroundColour(Role(role));
    themedSurfaces_.emplace_back(window, role);
}

wxPanel* ReviewPane::Card(wxWindow* parent, int role) {
    auto* card = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    Themed(card, role);
    card->SetForegroundColour(Role(22));
    card->SetFont(UiFont(11));
    return card;
}

// The window name is what RefreshTheme goes by when it recolours the label, so renaming one to
// something else cuts it off from theme changes. The text is stored unwrapped for RefreshLayout.
wxStaticText* ReviewPane::Label(wxWindow* parent, wxString const& text, bool heading) {
    auto* label = new wxStaticText(parent, wxID_ANY, text);
    label->SetName(heading ? "review-heading" : "review-muted");
    label->SetForegroundColour(heading ? Role(22) : Role(23));
    label->SetFont(heading ? UiFont(11, wxFONTWEIGHT_MEDIUM) : UiFont(10));
    wrappedLabels_.push_back({label, text});
    return label;
}

// The size also becomes the minimum size, which InputShell reads to size its frame. A caller that
// wants a frame must therefore put the shell, not this field, into the sizer.
wxTextCtrl* ReviewPane::Field(wxWindow* parent, wxString const& value, wxSize size, long style) {
    auto* field = new FormTextCtrl(parent, wxID_ANY, value, wxDefaultPosition, size, style);
    field->SetMinSize(size);
    field->SetBackgroundColour(Role(6));
    field->SetForegroundColour(Role(22));
    field->SetFont(UiFont(11));
    return field;
}

// A -1 in the size leaves that direction to the sizer: (-1, 1) is a horizontal line and (1, -1) a
// vertical one, both added with wxEXPAND.
wxPanel* ReviewPane::Divider(wxWindow* parent, wxSize minSize) {
    wxPanel* divider = Card(parent, 20);
    divider->SetMinSize(minSize);
    divider->SetName("review-divider");
    return divider;
}

// The horizontal scroll rate of 0 limits scrolling to up and down, so the content has to fit the
// width; RefreshLayout wraps the labels for that.
wxScrolledWindow* ReviewPane::ScrolledPage(wxWindow* parent) {
    auto* page = new wxScrolledWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                      wxVSCROLL | wxBORDER_NONE | wxCLIP_CHILDREN);
    Themed(page, 21);
    page->SetForegroundColour(Role(22));
    page->SetFont(UiFont(11));
    page->SetScrollRate(0, 12);
    // Without this the content's height could become the minimum height of the window instead of
    // being scrolled.
    page->SetMinSize(wxSize(0, 0));
    BindScrolledPageSize(page);
    return page;
}

// Leaves the pane usable but without a review: ClearSelection shows the opening hint and
// UpdateActions disables what needs a file. The timer takes the pane as its owner, so its ticks
// arrive at the handler bound in BindHandlers.
ReviewPane::ReviewPane(wxWindow* parent, wxString const& draftsDirectory, ReviewPaneHooks hooks)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTAB_TRAVERSAL, "review-workspace"),
      pollTimer_(this),
      draftsDirectory_(draftsDirectory.empty() ? wxFileName::GetHomeDir() + "/.tamberlode/reviews" : draftsDirectory),
      hooks_(std::move(hooks)) {
    // Set before anything is built, because buttons placed directly on the pane copy this colour.
    SetBackgroundColour(Role(21));
    SetForegroundColour(Role(16));
    SetFont(UiFont(11));

    auto* main = new wxBoxSizer(wxVERTICAL);
    BuildHeader(main);
    main->Add(Divider(this, wxSize(-1, 1)), 0, wxEXPAND);

    auto* body = new wxBoxSizer(wxHORIZONTAL);
    BuildFileColumn(this, body);
    body->Add(Divider(this, wxSize(1, -1)), 0, wxEXPAND);
    BuildCodeSurface(this, body);
    body->Add(Divider(this, wxSize(1, -1)), 0, wxEXPAND);
    BuildInspector(this, body);
    main->Add(body, 1, wxEXPAND);

    auto* status = new wxBoxSizer(wxHORIZONTAL);
    statusLabel_ = new wxStaticText(this, wxID_ANY, "Ready", wxDefaultPosition, wxDefaultSize,
                                    wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
    statusLabel_->SetFont(UiFont(9));
    statusLabel_->SetForegroundColour(Role(23));
    // With no minimum width and an ellipsis at the end, a long message is cut off instead of
    // widening the window.
    statusLabel_->SetMinSize(wxSize(0, -1));
    status->Add(statusLabel_, 1, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 8);
    detailsButton_ = Button(this, status, "Details", [this] {
        // Page 2 is the overview, where statusDetail_ keeps the text of the latest operation.
        if (book_ && book_->GetPageCount() > 2) SetInspectorTab(2);
    });
    main->Add(status, 0, wxEXPAND | wxTOP | wxBOTTOM, 4);
    SetSizer(main);

    if (book_ && book_->GetPageCount() > 0) SetInspectorTab(0);
    // Needs all the controls to exist, since it binds to them directly. The initial model text was
    // set earlier and so triggers no handler.
    BindHandlers();

    filterField_->SetName("review-filter");
    searchField_->SetName("review-search");
    providerChoice_->SetName("review-provider");
    modelField_->SetName("review-model");
    keyField_->SetName("review-key");
    decisionChoice_->SetName("review-decision");
    statusLabel_->SetName("review-status");
    commentsList_->SetName("review-comments");
    focusSwitch_->SetName("review-focus");
    reviewedSwitch_->SetName("review-reviewed");

    // Must come before the calls below: with the flag unset, UpdateActions inside ClearSelection
    // and the final RefreshLayout would return without doing anything.
    constructed_ = true;
    ClearSelection("Pull a review or open a patch to inspect changes.");
    ApplyWindowAppearance(this);
    RefreshLayout();
}

// The header card is kept in a member because ShowMoreMenu opens its popup relative to it.
void ReviewPane::BuildHeader(wxSizer* main) {
    headerCard_ = Card(this, 21);
    auto* column = new wxBoxSizer(wxVERTICAL);
    auto* row = new wxBoxSizer(wxHORIZONTAL);

    wxStaticText* title = Label(headerCard_, "Code review", true);
    title->SetFont(UiFont(15, wxFONTWEIGHT_MEDIUM));
    row->Add(title, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 20);
    row->Add(Label(headerCard_, "PR URL", false), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    // wxTE_PROCESS_ENTER makes the field send the Enter event that BindHandlers ties to
    // ImportRemote.
    urlField_ = Field(headerCard_, wxString(), wxSize(-1, 30), wxTE_PROCESS_ENTER);
    urlField_->SetName("review-url");
    urlField_->SetToolTip(
        "A GitHub pull request, hosted GitLab merge request or Bitbucket Cloud pull request address");
    row->Add(InputShell(urlField_), 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    pullButton_ = Button(headerCard_, row, "Pull review", [this] { ImportRemote(); });
    moreButton_ = Button(headerCard_, row, "More", [this] { ShowMoreMenu(); });
    moreButton_->SetToolTip("Open patch, import coverage, or export a review");
    // The label holds a character outside ASCII, so it is converted from UTF-8 explicitly instead
    // of depending on the locale.
    publishButton_ = Button(headerCard_, row, wxString::FromUTF8("Publish…"), [this] { Publish(); });
    column->Add(row, 0, wxEXPAND | wxALL, 12);

    descriptionLabel_ = new wxStaticText(headerCard_, wxID_ANY,
                                         "Pull a review to inspect its changes, discuss risks, and decide.",
                                         wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
    descriptionLabel_->SetForegroundColour(Role(23));
    descriptionLabel_->SetFont(UiFont(10));
    descriptionLabel_->SetMinSize(wxSize(0, -1));
    column->Add(descriptionLabel_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 12);
    headerCard_->SetSizer(column);
    main->Add(headerCard_, 0, wxEXPAND);
}

void ReviewPane::BuildFileColumn(wxWindow* body, wxSizer* row) {
    // Set up here and not through ScrolledPage because it needs its own name, colour role and
    // width. RefreshLayout and RefreshTheme find it by that name. The 215 equals the smallest
    // width RefreshLayout gives it, 175 + 40.
    auto* surface = new wxScrolledWindow(body, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                         wxVSCROLL | wxBORDER_NONE | wxCLIP_CHILDREN, "review-file-surface");
    Themed(surface, 1);
    surface->SetForegroundColour(Role(22));
    surface->SetFont(UiFont(11));
    surface->SetScrollRate(0, 12);
    surface->SetMinSize(wxSize(215, 0));
    BindScrolledPageSize(surface);

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(Label(surface, "Changed files", true), 0, wxALL, 12);
    column->Add(Label(surface, "Filter by path", false), 0, wxLEFT | wxRIGHT | wxBOTTOM, 12);
    filterField_ = Field(surface, wxString(), wxSize(-1, 28), 0);
    column->Add(InputShell(filterField_), 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 12);
    // The list is held through a FormChoice pointer, as the other lists are, so the FormChoice
    // branch in RefreshTheme recolours it too.
    filesList_ = new FormListBox(surface, wxID_ANY, wxDefaultPosition, wxSize(191, 120));
    filesList_->SetName("review-files");
    column->Add(filesList_, 1, wxEXPAND | wxLEFT | wxRIGHT, 8);
    focusSwitch_ = new FormSwitch(surface, wxID_ANY, "Focus files only");
    column->Add(focusSwitch_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 12);
    reviewedSwitch_ = new FormSwitch(surface, wxID_ANY, "File reviewed");
    column->Add(reviewedSwitch_, 0, wxEXPAND | wxLEFT | wxRIGHT, 12);
    // Created in two steps to set the background style first, as PaintReviewedBar draws through a
    // wxAutoBufferedPaintDC.
    reviewedBar_ = new wxPanel();
    reviewedBar_->SetBackgroundStyle(wxBG_STYLE_PAINT);
    reviewedBar_->Create(surface, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE, "review-reviewed-bar");
    reviewedBar_->SetMinSize(wxSize(-1, 5));
    column->Add(reviewedBar_, 0, wxEXPAND | wxALL, 12);
    // RefreshFiles later replaces both the label's text and the copy kept in wrappedLabels_.
    coverageLabel_ = Label(surface, "Coverage: no data imported", false);
    coverageLabel_->SetName("review-muted");
    column->Add(coverageLabel_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 12);
    surface->SetSizer(column);
    row->Add(surface, 0, wxEXPAND);
}

void ReviewPane::BuildCodeSurface(wxWindow* body, wxSizer* row) {
    wxPanel* surface = Card(body, kEditorSurface);
    surface->SetName("review-code-surface");
    auto* column = new wxBoxSizer(wxVERTICAL);

    // Shortened in the middle, so a long path keeps its first folders as well as the file name and
    // line number at the end.
    fileHeader_ = new wxStaticText(surface, wxID_ANY, "No file selected", wxDefaultPosition, wxDefaultSize,
                                   wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_MIDDLE);
    fileHeader_->SetName("review-file-header");
    fileHeader_->SetFont(UiFont(10));
    fileHeader_->SetForegroundColour(Role(22));
    fileHeader_->SetMinSize(wxSize(0, -1));
    column->Add(fileHeader_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 8);

    auto* search = new wxBoxSizer(wxHORIZONTAL);
    search->Add(Label(surface, "Find in diff", false), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    searchField_ = Field(surface, wxString(), wxSize(120, 28), wxTE_PROCESS_ENTER);
    search->Add(InputShell(searchField_), 1, wxRIGHT, 6);
    previousButton_ = Button(surface, search, "Previous", [this] { Search(false); });
    nextButton_ = Button(surface, search, "Next", [this] { Search(true); });
    column->Add(search, 0, wxEXPAND | wxALL, 8);

    diffView_ = new wxStyledTextCtrl(surface, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE, "review-diff");
    diffView_->SetBackgroundColour(shared::EditorTheme::Current().background);
    StyleDiffView();
    column->Add(diffView_, 1, wxEXPAND, 0);
    surface->SetSizer(column);
    // This is the only column with a stretch factor, so it takes the width the file list and
    // inspector leave over.
    row->Add(surface, 1, wxEXPAND);
}

// Sets up the fixed parts of the diff view: styles, margins and markers. SelectFile refers to all
// of these by number, and RefreshTheme repeats the colours, so changes here usually need a
// counterpart there.
void ReviewPane::StyleDiffView() {
    shared::EditorTheme const editor = shared::EditorTheme::Current();
    ThemeDiffCorner();
    // No lexer may run, because SelectFile styles the lines itself by their kind.
    diffView_->SetLexer(wxSTC_LEX_NULL);
    // Starts at one pixel and lets tracking widen the range to the longest line displayed, so
    // short files get no needless horizontal scrolling.
    diffView_->SetScrollWidth(1);
    diffView_->SetScrollWidthTracking(true);
    diffView_->SetSelBackground(true, editor.selection);
    diffView_->SetSelForeground(true, editor.text);
    diffView_->SetCaretForeground(editor.text);
    diffView_->StyleSetFont(wxSTC_STYLE_DEFAULT, shared::MakeEditorFont(11, wxFONTWEIGHT_NORMAL));
    diffView_->StyleSetForeground(wxSTC_STYLE_DEFAULT, editor.text);
    diffView_->StyleSetBackground(wxSTC_STYLE_DEFAULT, editor.background);
    // Copies the default style to all the others. The default must be complete before this call
    // and the individual styles set after it, or they would be overwritten.
    diffView_->StyleClearAll();
    diffView_->StyleSetForeground(1, Role(27));
    diffView_->StyleSetForeground(2, Role(29));
    diffView_->StyleSetForeground(3, editor.comment);
    // Margin 0 holds the old and new line numbers as text, since the editor's own numbering would
    // count diff lines. Margin 1 holds the coverage dots.
    diffView_->SetMarginType(0, wxSTC_MARGIN_TEXT);
    diffView_->SetMarginWidth(0, 78);
    diffView_->SetMarginType(1, wxSTC_MARGIN_SYMBOL);
    diffView_->SetMarginWidth(1, 12);
    // Markers 0, 1 and 2 stand for hit, missed and unknown in SelectFile. The last has an empty
    // shape, so unknown lines show no dot. These colours are fixed and don't change with the
    // theme.
    diffView_->MarkerDefine(0, wxSTC_MARK_CIRCLE, wxColour("#399b70"), wxColour("#399b70"));
    diffView_->MarkerDefine(1, wxSTC_MARK_CIRCLE, wxColour("#d85858"), wxColour("#d85858"));
    diffView_->MarkerDefine(2, wxSTC_MARK_EMPTY, wxColour("#8b929b"), wxColour("#8b929b"));
    diffView_->StyleSetBackground(wxSTC_STYLE_LINENUMBER, editor.surface);
    diffView_->StyleSetForeground(wxSTC_STYLE_LINENUMBER, editor.comment);
    diffView_->StyleSetFont(wxSTC_STYLE_LINENUMBER, shared::MakeEditorFont(9, wxFONTWEIGHT_NORMAL));
    diffView_->SetFoldMarginColour(true, editor.surface);
    diffView_->SetFoldMarginHiColour(true, editor.surface);
    diffView_->SetReadOnly(true);
}

// Creates the three tabs and the book pages they switch between. The pages have the book as their
// parent, as wxSimplebook requires, and must be added in the order of the tabs, because both are
// addressed by the same index.
void ReviewPane::BuildInspector(wxWindow* body, wxSizer* row) {
    wxPanel* inspector = Card(body, 21);
    inspector->SetName("review-inspector");
    inspector->SetMinSize(wxSize(335, 0));
    auto* column = new wxBoxSizer(wxVERTICAL);
    auto* tabRow = new wxBoxSizer(wxHORIZONTAL);
    book_ = new wxSimplebook(inspector, wxID_ANY);
    book_->SetName("review-book");
    book_->SetMinSize(wxSize(335, 0));
    wxString const titles[] = {"Focus", "Drafts", "Overview"};
    for (unsigned long i = 0; i < 3; ++i) {
        auto* tab = new ModernButton(inspector, titles[i], ModernButton::Style::Tab);
        tab->SetBackgroundColour(inspector->GetBackgroundColour());
        tab->SetCompact(true);
        tab->SetFont(UiFont(11));
        // The index is captured by value; a reference to the loop variable would dangle once the
        // loop ends.
        tab->Bind(wxEVT_BUTTON, [this, i](wxCommandEvent&) { SetInspectorTab(i); });
        tabRow->Add(tab, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
        tabs_.push_back(tab);
    }
    column->Add(tabRow, 0, wxEXPAND | wxALL, 8);

    // Focus page.
    wxScrolledWindow* focus = ScrolledPage(book_);
    {
        auto* outer = new wxBoxSizer(wxVERTICAL);
        auto* inner = new wxBoxSizer(wxVERTICAL);
        inner->Add(Label(focus, "Find the risks worth your attention", true), 0, wxBOTTOM, 12);
        auto* grid = new wxFlexGridSizer(2, 6, 8);
        // Spare width goes to the input column, while the labels stay as wide as their text.
        grid->AddGrowableCol(1);
        grid->Add(Label(focus, "Provider", false), 0, wxALIGN_CENTER_VERTICAL, 0);
        wxArrayString providers;
        // Keep this order in step with kProviderDefaults, which is indexed by the selected row.
        // The initial model below is likewise the default for row 0.
        for (char const* name : {"OpenAI", "Anthropic", "DeepSeek", "MiniMax", "Ollama"}) providers.Add(name);
        providerChoice_ = new FormChoice(focus, wxID_ANY, wxDefaultPosition, wxDefaultSize, providers);
        providerChoice_->SetSelection(0);
        providerChoice_->SetMinSize(wxSize(170, 30));
        grid->Add(providerChoice_, 1, wxEXPAND, 0);
        grid->Add(Label(focus, "Model", false), 0, wxALIGN_CENTER_VERTICAL, 0);
        modelField_ = Field(focus, "gpt-4.1", wxSize(170, 28), 0);
        grid->Add(InputShell(modelField_), 1, wxEXPAND, 0);
        grid->Add(Label(focus, "API key", false), 0, wxALIGN_CENTER_VERTICAL, 0);
        keyField_ = Field(focus, wxString(), wxSize(170, 28), wxTE_PASSWORD);
        keyField_->SetToolTip("Optional: uses provider environment credentials when empty");
        grid->Add(InputShell(keyField_), 1, wxEXPAND, 0);
        inner->Add(grid, 0, wxEXPAND | wxBOTTOM, 8);
        auto* analyzeRow = new wxBoxSizer(wxHORIZONTAL);
        analyzeButton_ = Button(focus, analyzeRow, "Analyze with AI", [this] { Analyze(); });
        inner->Add(analyzeRow, 0, wxBOTTOM, 6);
        inner->Add(Label(focus, "Sends this diff to the selected provider.", false), 0, wxBOTTOM, 16);
        findingsList_ = new FormListBox(focus, wxID_ANY, wxDefaultPosition, wxSize(0, 115));
        findingsList_->SetName("review-findings");
        findingsList_->SetMinSize(wxSize(0, 115));
        // Stays hidden until LoadSession receives a review with findings, so an empty box doesn't
        // take up room.
        findingsList_->Hide();
        inner->Add(findingsList_, 0, wxEXPAND | wxBOTTOM, 12);
        findingsDetail_ = Field(focus,
                                "Run an analysis to identify critical changes.\n\nAI suggestions are a starting point "
                                "for human review.",
                                wxSize(0, 140), wxTE_MULTILINE | wxTE_READONLY);
        findingsDetail_->SetName("review-finding-detail");
        findingsDetail_->SetBackgroundColour(Role(21));
        inner->Add(findingsDetail_, 1, wxEXPAND, 0);
        outer->Add(inner, 1, wxEXPAND | wxALL, 12);
        focus->SetSizer(outer);
    }

    // Drafts page.
    wxScrolledWindow* drafts = ScrolledPage(book_);
    {
        auto* outer = new wxBoxSizer(wxVERTICAL);
        auto* inner = new wxBoxSizer(wxVERTICAL);
        inner->Add(Label(drafts, "Draft threads", true), 0, wxBOTTOM, 8);
        commentsList_ = new FormListBox(drafts, wxID_ANY, wxDefaultPosition, wxSize(0, 65));
        commentsList_->SetMinSize(wxSize(0, 65));
        inner->Add(commentsList_, 1, wxEXPAND | wxBOTTOM, 8);
        commentDetail_ = Field(drafts, "Select a thread to read the full comment.", wxSize(0, 75),
                               wxTE_MULTILINE | wxTE_READONLY);
        commentDetail_->SetBackgroundColour(Role(21));
        commentDetail_->SetName("review-comment-detail");
        inner->Add(commentDetail_, 0, wxEXPAND | wxBOTTOM, 12);
        inner->Add(Label(drafts, "Comment on the selected diff line", false), 0, wxBOTTOM, 6);
        composer_ = Field(drafts, wxString(), wxSize(0, 65), wxTE_MULTILINE);
        composer_->SetName("review-comment");
        inner->Add(InputShell(composer_), 0, wxEXPAND | wxBOTTOM, 8);
        // Lets the second button move to a new line when both don't fit side by side.
        auto* buttons = new wxWrapSizer(wxHORIZONTAL, wxEXTEND_LAST_ON_EACH_LINE | wxREMOVE_LEADING_SPACES);
        addDraftButton_ = Button(drafts, buttons, "Add draft", [this] { AddComment(); });
        resolveButton_ = Button(drafts, buttons, "Resolve / reopen", [this] { ToggleResolved(); });
        inner->Add(buttons, 0, wxBOTTOM, 16);
        inner->Add(Label(drafts, "Review decision", true), 0, wxBOTTOM, 8);
        wxArrayString decisions;
        // These strings are stored in the review as they stand. LoadSession looks them up with
        // matching case and Publishable compares against them, so rewording one affects both and
        // reviews already saved.
        for (char const* name : {"Pending", "Comment", "Approve", "Request changes"}) decisions.Add(name);
        decisionChoice_ = new FormChoice(drafts, wxID_ANY, wxDefaultPosition, wxDefaultSize, decisions);
        decisionChoice_->SetSelection(0);
        inner->Add(decisionChoice_, 0, wxEXPAND | wxBOTTOM, 12);
        inner->Add(Label(drafts, "Summary", false), 0, wxBOTTOM, 6);
        summaryField_ = Field(drafts, wxString(), wxSize(0, 70), wxTE_MULTILINE);
        summaryField_->SetName("review-summary");
        inner->Add(InputShell(summaryField_), 0, wxEXPAND | wxBOTTOM, 8);
        inner->Add(Label(drafts, "Saved locally until you choose Publish.", false), 0, 0, 0);
        outer->Add(inner, 1, wxEXPAND | wxALL, 12);
        drafts->SetSizer(outer);
    }

    // Overview page.
    wxPanel* overview = Card(book_, 21);
    {
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(Label(overview, "Pull request overview", true), 0, wxALL, 12);
        overviewText_ = Field(overview, "Load a pull request to view its description, checks, and hosted discussion.",
                              wxSize(0, 100), wxTE_MULTILINE | wxTE_READONLY);
        overviewText_->SetName("review-overview");
        overviewText_->SetBackgroundColour(Role(21));
        sizer->Add(overviewText_, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 12);
        sizer->Add(Label(overview, "Host access: GITHUB_TOKEN, GITLAB_TOKEN,\nor BITBUCKET_TOKEN environment variables.",
                         false),
                   0, wxALL, 12);
        sizer->Add(Label(overview, "Latest operation", true), 0, wxLEFT | wxRIGHT | wxBOTTOM, 12);
        statusDetail_ = Field(overview, "No operation has run yet.", wxSize(0, 100), wxTE_MULTILINE | wxTE_READONLY);
        statusDetail_->SetName("review-status-detail");
        sizer->Add(statusDetail_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 12);
        overview->SetSizer(sizer);
    }

    // The positions are used elsewhere as plain numbers: NavigateFinding opens page 0 and the
    // Details button page 2.
    book_->AddPage(focus, "Focus", false);
    book_->AddPage(drafts, "Drafts", false);
    book_->AddPage(overview, "Overview", false);
    column->Add(book_, 1, wxEXPAND, 0);
    inspector->SetSizer(column);
    row->Add(inspector, 0, wxEXPAND);
}

// Handlers for selection, edits and the timer pass straight on to the methods that hold the logic.
// Most programmatic updates in the pane use ChangeValue, which sends no text event, so they don't
// come back through here.
void ReviewPane::BindHandlers() {
    searchField_->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { Search(true); });
    // Whether the search, pull and analyze buttons are enabled depends on the text in these three
    // fields.
    for (wxTextCtrl* field : {searchField_, urlField_, modelField_})
        field->Bind(wxEVT_TEXT, [this](wxCommandEvent& event) {
            UpdateActions();
            event.Skip();
        });
    reviewedBar_->Bind(wxEVT_PAINT, [this](wxPaintEvent&) { PaintReviewedBar(reviewedBar_); });
    // Resizing can bring up both scrollbars and with them a new corner window, which then needs
    // its colour.
    diffView_->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        ThemeDiffCorner();
        event.Skip();
    });
    // Sent when the caret or selection moves, among other changes. It keeps the line in the file
    // header and the Add draft button matched to the caret.
    diffView_->Bind(wxEVT_STC_UPDATEUI, [this](wxStyledTextEvent& event) {
        UpdateActions();
        event.Skip();
    });
    urlField_->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) {
        // Disabling the Pull button doesn't cover the Enter key, so the busy state is tested here
        // as well.
        if (!IsBusy()) ImportRemote();
    });
    // The pane sees the key before the focused control does, so the shortcut works from anywhere
    // inside it. Returning without Skip consumes the key; other keys are passed on.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        if (event.ControlDown() && event.GetKeyCode() == 'F') {
            searchField_->SetFocus();
            searchField_->SelectAll();
            return;
        }
        event.Skip();
    });
    providerChoice_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { OnProviderChosen(); });
    filterField_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { RefreshFiles(); });
    focusSwitch_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { RefreshFiles(); });
    filesList_->Bind(wxEVT_LISTBOX, [this](wxCommandEvent& event) {
        int const row = event.GetSelection();
        // The row counts filtered entries: with visibleFiles_ {3, 7}, row 1 opens file 7.
        if (row >= 0 && static_cast<std::size_t>(row) < visibleFiles_.size()) SelectFile(visibleFiles_[row]);
    });
    findingsList_->Bind(wxEVT_LISTBOX, [this](wxCommandEvent& event) {
        if (event.GetSelection() >= 0) NavigateFinding(static_cast<unsigned long>(event.GetSelection()));
    });
    commentsList_->Bind(wxEVT_LISTBOX, [this](wxCommandEvent&) { OnCommentSelected(); });
    reviewedSwitch_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnReviewedSwitch(); });
    decisionChoice_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { OnDecisionChosen(); });
    summaryField_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { OnSummaryEdited(); });
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Poll(); }, pollTimer_.GetId());
    // Stores the draft on each edit, so switching files or reviews finds it up to date. Only user
    // edits get here, since SelectFile loads drafts with ChangeValue.
    composer_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
        SaveComposer();
        UpdateActions();
    });
}

// Export stays available during a job, while the two imports, which would change the review,
// don't.
void ReviewPane::ShowMoreMenu() {
    bool const hasFiles = !review_.files.empty();
    wxMenu menu;
    wxMenuItem* patch = menu.Append(wxID_ANY, wxString::FromUTF8("Open patch…"));
    wxMenuItem* coverage = menu.Append(wxID_ANY, wxString::FromUTF8("Import LCOV…"));
    wxMenuItem* exportItem = menu.Append(wxID_ANY, wxString::FromUTF8("Export review…"));
    patch->Enable(!IsBusy());
    coverage->Enable(!IsBusy() && hasFiles);
    exportItem->Enable(hasFiles);
    menu.Bind(wxEVT_MENU, [this](wxCommandEvent&) { ImportPatch(); }, patch->GetId());
    menu.Bind(wxEVT_MENU, [this](wxCommandEvent&) { ImportCoverage(); }, coverage->GetId());
    menu.Bind(wxEVT_MENU, [this](wxCommandEvent&) { Export(); }, exportItem->GetId());
    // The menu is a local object, so the hook has to finish with it before returning and must not
    // keep the reference.
    if (hooks_.showMenu) {
        hooks_.showMenu(menu, moreButton_);
        return;
    }
    // The button's position is relative to the header card, so the popup has to be opened on that
    // card to appear right below the button.
    wxPoint const below = moreButton_->GetPosition() + wxPoint(0, moreButton_->GetSize().y);
    headerCard_->PopupMenu(&menu, below);
}

void ReviewPane::SetInspectorTab(unsigned long index) {
    // ChangeSelection switches the page without sending page-change events, unlike SetSelection.
    if (book_ && book_->GetPageCount() > index) book_->ChangeSelection(index);
    for (std::size_t i = 0; i < tabs_.size(); ++i) tabs_[i]->SetActive(i == index);
}

// The status line always shows the text; with detail set, it also replaces the latest operation on
// the overview page. Short-lived messages such as search results pass false to leave that record
// alone.
void ReviewPane::SetStatus(wxString const& text, bool detail) {
    statusLabel_->SetLabel(text);
    statusLabel_->SetToolTip(text);
    if (detail) statusDetail_->ChangeValue(text);
}

// Recomputes the column widths from the current fonts and labels, wraps the labels to match, and
// lays the pane out. It can be called repeatedly, because each run starts from the stored label
// texts.
void ReviewPane::RefreshLayout() {
    if (!constructed_) return;
    // The wider switch decides, with a floor of 175: best widths of 150 and 190 give 190, and the
    // surface gets 230.
    int columnWidth = std::max(focusSwitch_->GetBestSize().x, reviewedSwitch_->GetBestSize().x);
    if (columnWidth < 176) columnWidth = 175;
    // The 16 covers the 8-pixel borders on both sides of the tab row, and each tab adds its
    // 6-pixel gap. Tabs of 60, 62 and 80 need 16 + 66 + 68 + 86 = 236, so the floor of 335
    // applies.
    int tabWidth = 16;
    for (ModernButton* tab : tabs_) {
        tab->InvalidateBestSize();
        tabWidth += tab->GetBestSize().x + 6;
    }
    int const inspectorWidth = tabWidth < 336 ? 335 : tabWidth;

    wxWindow* fileSurface = FindWindow("review-file-surface");
    wxWindow* inspector = FindWindow("review-inspector");
    if (fileSurface) fileSurface->SetMinSize(wxSize(columnWidth + 40, 0));
    if (inspector) inspector->SetMinSize(wxSize(inspectorWidth, 0));
    book_->SetMinSize(wxSize(inspectorWidth, 0));
    int const charHeight = filesList_->GetCharHeight();
    // Room for about three rows, but at least 100 pixels: a character height of 16 gives 100, and
    // 30 gives 102.
    filesList_->SetMinSize(wxSize(0, 3 * charHeight < 89 ? 100 : 3 * charHeight + 12));

    for (WrappedLabel const& entry : wrappedLabels_) {
        wxStaticText* label = entry.label;
        int wrap = 0;
        // Walks up the parents to find the label's column. Labels in neither column, such as those
        // in the header, keep wrap at 0 and aren't wrapped.
        for (wxWindow* w = label->GetParent(); w && w != this; w = w->GetParent()) {
            if (w == fileSurface) {
                wrap = columnWidth;
                break;
            }
            if (w == inspector) {
                // The pages inset their content by 12 pixels on each side, which accounts for 24
                // of the 44.
                wrap = inspectorWidth - 44;
                break;
            }
        }
        // Clears the sizes left from the previous run, so the label is measured with its present
        // font and text.
        label->SetMinSize(wxDefaultSize);
        label->InvalidateBestSize();
        int const lineHeight = label->GetCharHeight();
        if (wrap == 0) {
            wxSize const best = label->GetBestSize();
            label->SetMinSize(wxSize(best.x, std::max(best.y, lineHeight * LineCount(label->GetLabel()))));
            continue;
        }
        wxClientDC dc(label);
        dc.SetFont(label->GetFont());
        // Starts from the stored text, not the label's: breaks added for a narrower column would
        // otherwise stay after it widens.
        wxString const wrapped = WrapText(dc, entry.text, wrap);
        label->SetLabel(wrapped);
        wxSize const extent = dc.GetMultiLineTextExtent(wrapped);
        // The height is the larger of two measures, so the last line isn't cut off if the font's
        // extent and the line count disagree.
        label->SetMinSize(wxSize(std::min(extent.x, wrap), std::max(lineHeight * LineCount(wrapped), extent.y + 2)));
    }
    // The pages get their new client sizes here, which the scroll ranges in the next call are
    // based on.
    Layout();
    FitScrolledDescendants(this);
}

// Reapplies colours to windows that already exist, then ends with a new layout and a repaint.
// Frames and bars drawn by paint handlers look up their colours themselves and need only the
// repaint.
void ReviewPane::RefreshTheme() {
    shared::EditorTheme const editor = shared::EditorTheme::Current();
    SetBackgroundColour(Role(21));
    SetForegroundColour(Role(22));
    // The pane's own surfaces and the kit's controls keep the colours they
    // were built with until told; buttons paint their parent's colour around
    // them.
    for (auto const& [window, role] : themedSurfaces_) window->SetBackgroundColour(Role(role));
    ForEachDescendant(this, [](wxWindow* window) {
        wxString const name = window->GetName();
        if (name == "review-muted") window->SetForegroundColour(Role(23));
        else if (name == "review-heading") window->SetForegroundColour(Role(22));
        else if (name == "review-divider") window->SetBackgroundColour(Role(20));
        if (auto* choice = dynamic_cast<FormChoice*>(window)) {
            choice->SetBackgroundColour(Role(21));
            choice->SetForegroundColour(Role(22));
            // A choice may have no row list at this point, so the pointer is tested.
            if (FormChoice::Rows* rows = choice->RowsList()) {
                rows->SetBackgroundColour(Role(21));
                rows->SetSelectionBackground(shared::currentTheme.selectionFill);
            }
        } else if (auto* check = dynamic_cast<FormCheckBox*>(window)) {
            check->SetForegroundColour(Role(22));
        } else if (auto* button = dynamic_cast<ModernButton*>(window)) {
            button->SetBackgroundColour(button->GetParent()->GetBackgroundColour());
        }
    });
    descriptionLabel_->SetForegroundColour(Role(23));
    statusLabel_->SetForegroundColour(Role(23));
    fileHeader_->SetForegroundColour(Role(22));
    if (wxWindow* surface = FindWindow("review-file-surface")) surface->SetBackgroundColour(Role(1));
    if (wxWindow* surface = FindWindow("review-code-surface")) surface->SetBackgroundColour(editor.surface);
    for (wxTextCtrl* field : {urlField_, filterField_, modelField_, keyField_, composer_, summaryField_, findingsDetail_,
                              commentDetail_, overviewText_, statusDetail_, searchField_}) {
        field->SetBackgroundColour(Role(21));
        field->SetForegroundColour(Role(22));
    }
    diffView_->SetBackgroundColour(editor.background);
    // StyleClearAll isn't repeated here, so a changed default doesn't reach the other styles; 0 to
    // 3 and the line numbers are each set on their own. A style added in StyleDiffView needs a
    // line here too.
    for (int style : {static_cast<int>(wxSTC_STYLE_DEFAULT), 0}) {
        diffView_->StyleSetForeground(style, editor.text);
        diffView_->StyleSetBackground(style, editor.background);
    }
    diffView_->StyleSetForeground(1, Role(27));
    diffView_->StyleSetForeground(2, Role(29));
    diffView_->StyleSetForeground(3, editor.comment);
    for (int style : {1, 2, 3}) diffView_->StyleSetBackground(style, editor.background);
    diffView_->StyleSetForeground(wxSTC_STYLE_LINENUMBER, editor.comment);
    diffView_->StyleSetBackground(wxSTC_STYLE_LINENUMBER, editor.surface);
    diffView_->SetFoldMarginColour(true, editor.surface);
    diffView_->SetFoldMarginHiColour(true, editor.surface);
    diffView_->SetSelBackground(true, editor.selection);
    diffView_->SetSelForeground(true, editor.text);
    diffView_->SetCaretForeground(editor.text);
    ThemeDiffCorner();
    ApplyWindowAppearance(this);

    // A focused native field keeps its old colours until it is refocused.
    if (auto* focused = dynamic_cast<wxTextCtrl*>(FindFocus()); focused && IsDescendant(focused)) {
        long from = 0, to = 0;
        focused->GetSelection(&from, &to);
        diffView_->SetFocus();
        focused->SetFocus();
        focused->SetSelection(from, to);
    }
    RefreshLayout();
    Refresh();
}

// Colours the small window wx places where the two scrollbars meet. It may not exist yet or may
// appear later, so this is called on setup, on resize and on theme changes.
void ReviewPane::ThemeDiffCorner() {
    if (!diffView_) return;
    wxColour const colour = shared::EditorTheme::Current().surface;
    for (wxWindow* child : diffView_->GetChildren()) {
        // The class is internal to wx, so it can only be recognised by its name.
        if (wxString(child->GetClassInfo()->GetClassName()) != "wxBlindPlateWindow") continue;
        child->SetBackgroundColour(colour);
        // Binds the paint handler once per window, however often this runs. The weak reference
        // clears itself when the window is destroyed, so a replacement gets its own handler even
        // if it lands at the same address.
        if (diffCorner_.get() != child) {
            diffCorner_ = child;
            child->SetBackgroundStyle(wxBG_STYLE_PAINT);
            child->Bind(wxEVT_PAINT, [child](wxPaintEvent&) {
                wxPaintDC dc(child);
                dc.SetBackground(wxBrush(shared::EditorTheme::Current().surface));
                dc.Clear();
            });
        }
        child->Refresh();
    }
}

// Draws the full track first and the filled part over it. The percentage comes from RefreshFiles,
// which also triggers the repaint.
void ReviewPane::PaintReviewedBar(wxWindow* bar) {
    wxAutoBufferedPaintDC dc(bar);
    dc.SetBackground(wxBrush(bar->GetParent()->GetBackgroundColour()));
    dc.Clear();
    wxSize const client = bar->GetClientSize();
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(Role(20)));
    dc.DrawRoundedRectangle(0, 0, client.x, client.y, 2);
    // At 0 percent only the track is drawn. Otherwise the width is rounded down: 190 pixels at 33
    // percent gives 62.
    if (reviewedPercent_ >= 1) {
        dc.SetBrush(wxBrush(Role(13)));
        dc.DrawRoundedRectangle(0, 0, client.x * reviewedPercent_ / 100, client.y, 2);
    }
}

}  // namespace ui
