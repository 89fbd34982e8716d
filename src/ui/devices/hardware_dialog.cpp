/*
 * Collects and checks the SSH connection details for one device, optionally finds devices on the
 * local network, and loads or saves the password through a credential store. The constructor
 * builds the form once; after that two 150 ms timers drive the work, one copying discovery
 * snapshots into the list and one polling the single credential task. Result() turns the fields
 * into an Agent, and validation, store lookups and submitting all start from it. Submit() may hand
 * over to the credential timer, which calls it again or closes the dialog when the task ends. Call
 * TakePassword() while the dialog still exists, because the destructor clears the field.
 */
#include "ui/devices/hardware_dialog.h"

#include <algorithm>
#include <filesystem>
#include <string.h>

#include <wx/dcbuffer.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>
#include <wx/valtext.h>

#include "platform/native_looks.h"
#include "shared/fonts.h"
#include "shared/language.h"
#include "shared/theme.h"
#include "terminal/application/hardware_arguments.h"
#include "terminal/application/hardware_settings.h"
#include "terminal/application/ssh_password.h"
#include "ui/app_icons.h"
#include "ui/form_controls.h"
#include "ui/modern_button.h"
#include "ui/painting.h"

namespace ui {
namespace {

using terminal::application::CredentialTask;
using terminal::application::HardwareCredentialKey;
using terminal::application::HardwareSettings;

// Upper limit in pixels for the width of the status text; ShowStatus uses less when the dialog is
// narrow.
constexpr int kWrap = 490;
// Counted in UTF-8 bytes, whereas the field's own limit counts characters. 600 two-byte characters
// fit the field but make 1200 bytes, so Validate has to check again.
constexpr size_t kMaxPasswordBytes = 1023;

// Looks the colour up in the current theme on each call, so code that runs at paint time follows a
// theme change, while colours set on a control stay as they were when set.
const wxColour& Role(int index) { return shared::currentTheme.Role(index); }

// The background painter asks for the role again at every paint instead of capturing a colour, so
// the area behind the button is filled from the theme in force at that moment.
ModernButton* HardwareButton(wxWindow* parent, const wxString& label, ModernButton::Style style) {
    auto* button = new ModernButton(parent, label, style, wxID_ANY);
    button->SetBackgroundStyle(wxBG_STYLE_PAINT);
    button->SetBackgroundColour(Role(21));
    button->SetBackgroundPainter([](wxDC& dc) {
        dc.SetBackground(wxBrush(Role(21)));
        dc.Clear();
    });
    return button;
}

wxStaticText* RowLabel(wxWindow* parent, const wxString& text) {
    auto* label = new wxStaticText(parent, wxID_ANY, text);
    label->SetForegroundColour(Role(22));
    return label;
}

FormTextCtrl* Field(wxWindow* parent, const wxString& value, const wxString& name, long style = 0,
                    const wxValidator& validator = wxDefaultValidator) {
    auto* field =
        new FormTextCtrl(parent, wxID_ANY, value, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | style, validator);
    field->SetBackgroundColour(Role(21));
    field->SetForegroundColour(Role(22));
    field->SetName(name);
    return field;
}

// Trim changes the string it is called on, so this works on a copy and leaves the caller's text
// alone. It strips the right end first, then the left.
wxString Trimmed(const wxString& text) { return wxString(text).Trim(true).Trim(false); }

// Overwrites the characters of a wxString holding a secret before it goes.
void Wipe(wxString& text) {
    if (!text.empty()) text = wxString('\0', text.length());
    text.clear();
}

// explicit_bzero is used because a plain memset just before clear() could be optimised away. It
// covers size() bytes, so the string must not be shortened before it comes here.
void Wipe(std::string& text) {
    if (!text.empty()) ::explicit_bzero(text.data(), text.size());
    text.clear();
}

bool OnlyDigitsAndDots(const std::string& host) {
    return std::all_of(host.begin(), host.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

}  // namespace

// ---------------------------------------------------------------- nearby list

HardwareDeviceList::HardwareDeviceList(wxWindow* parent)
    : wxVListBox(parent, wxID_ANY, wxDefaultPosition, wxSize(-1, 88), wxBORDER_NONE) {
    // Index 0 is the general device icon and index 1 the Raspberry Pi one; OnDrawItem picks by the
    // same order.
    icons_[0] = LoadDeviceIcon(false, Role(17), 12);
    icons_[1] = LoadDeviceIcon(true, Role(17), 12);
    SetBackgroundColour(Role(6));
    SetSelectionBackground(Role(11));
}

// Drops the rows and the item count together, so the list box does not go on asking for rows that
// are gone.
void HardwareDeviceList::Clear() {
    rows_.clear();
    SetItemCount(0);
    Refresh();
}

// The row is stored before the count grows, because the list box may measure or draw an index as
// soon as the count includes it.
void HardwareDeviceList::Add(Row row) {
    rows_.push_back(std::move(row));
    SetItemCount(rows_.size());
    Refresh();
}

// Every row has the same height, so the 88 pixels asked for in the constructor show two full rows
// and 8 pixels of a third.
wxCoord HardwareDeviceList::OnMeasureItem(size_t) const { return 40; }

// Draws the selection as a rounded bar inset 3 pixels at the sides and 2 at top and bottom, so a
// 40 pixel row gets a 36 pixel bar. Unselected rows draw nothing and keep the list's background.
void HardwareDeviceList::OnDrawBackground(wxDC& dc, const wxRect& rect, size_t n) const {
    if (!IsSelected(n)) return;
    const wxColour under = GetBackgroundColour();
    const wxColour& over = Role(11);
    const int a = over.Alpha();
    // Blends the selection colour over the background by its alpha, giving an opaque fill that
    // needs no transparency from the device context. With alpha 51, a background channel of 255
    // and a selection channel of 0, the result is (255 * 204 + 0) / 255 = 204.
    auto mix = [a](int u, int o) { return static_cast<unsigned char>((u * (255 - a) + o * a) / 255); };
    const wxColour fill(mix(under.Red(), over.Red()), mix(under.Green(), over.Green()), mix(under.Blue(), over.Blue()));
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(fill));
    dc.DrawRoundedRectangle(wxRect(rect.x + 3, rect.y + 2, rect.width - 6, rect.height - 4), 5);
}

void HardwareDeviceList::OnDrawItem(wxDC& dc, const wxRect& rect, size_t n) const {
    if (n >= rows_.size()) return;
    const Row& row = rows_[n];
    const wxBitmap icon = icons_[row.raspberry_pi ? 1 : 0].GetBitmap(wxSize(12, 12));
    if (icon.IsOk()) dc.DrawBitmap(icon, rect.x + 8, rect.y + (rect.height - icon.GetHeight()) / 2, true);
    dc.SetFont(GetFont());
    dc.SetTextForeground(IsSelected(n) ? Role(12) : Role(16));
    // Text starts 30 pixels in, past the icon, and leaves 9 free at the right, which makes 39. A
    // 300 pixel row gives the text 261; rows of 39 or less give 0 instead of a negative width.
    const int width = rect.width <= 39 ? 0 : rect.width - 39;
    const wxString text = wxControl::Ellipsize(row.text, dc, wxELLIPSIZE_END, width);
    dc.DrawText(text, rect.x + 30, rect.y + (rect.height - dc.GetTextExtent(text).y) / 2);
}

// ---------------------------------------------------------------- dialog

HardwareDialog::HardwareDialog(wxWindow* parent, const agents::domain::Agent& agent, bool discoverOnOpen, bool registry,
                               std::shared_ptr<terminal::application::HardwareCredentialStore> store)
    : ModalDialog(parent, wxID_ANY, shared::Tr("Connect server"), wxDefaultPosition, wxDefaultSize,
                  wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      agent_(agent),
      registry_(registry),
      store_(store ? std::move(store) : terminal::application::NativeHardwareCredentials()),
      credentialsTimer_(this),
      discoveryTimer_(this),
      animator_(this) {
    // In registry mode an empty stored host means a new device and a filled one an existing
    // device. The same test decides below whether the nearby list is shown and how tall the dialog
    // starts.
    if (registry_) SetTitle(agent_.ssh_host.empty() ? shared::Tr("Register device") : shared::Tr("Edit device"));
    ApplyWindowAppearance(this);
    SetBackgroundColour(Role(21));
    SetForegroundColour(Role(16));
    SetFont(shared::MakeUIFont(11, wxFONTWEIGHT_NORMAL, false));

    // The order matters: StyleInputs needs the controls to exist, and FitPortField measures the
    // port field with the font and frame that styling gave it.
    BuildForm();
    StyleInputs(this);
    FinishLayout(true);
    FitPortField();

    const wxRect area = DisplayAreaFor(parent);
    // A new device needs 170 more for the nearby list, and a dialog without the name row needs 40
    // less. Registering a new device gives 640, so a height of 704; connecting to a saved one
    // gives 430, so 494. Both are capped to the display.
    const int base = 470 + (agent_.ssh_host.empty() ? 170 : 0) - (registry_ ? 0 : 40);
    SetSize(std::min(area.width - 32, 580), std::min(area.height - 48, base + 64));
    SetMinSize(wxSize(std::min(area.width - 32, 500), std::min(area.height - 48, base + 34)));
    // Later growth, for a status message or the extra options, stops at this height so that the
    // buttons stay on the display.
    maximumHeight_ = area.height - 48;
    Centre(wxBOTH);

    Bind(
        wxEVT_TIMER, [this](wxTimerEvent&) { UpdateDiscovery(); }, discoveryTimer_.GetId());
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent&) { UpdateCredentials(); }, credentialsTimer_.GetId());
    // Fades the dialog in when it is shown. Opacity is set to 0 only after checking for reduced
    // motion and window transparency, since otherwise nothing would bring it back to 255.
    Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
        event.Skip();
        if (!event.IsShown() || PrefersReducedMotion() || !CanSetTransparent()) return;
        SetTransparent(0);
        animator_.Start(
            280, [this](float p) { SetTransparent(static_cast<wxByte>(static_cast<int>(p * 255))); },
            animation::Animator::EaseOutCubic);
    });
    // Runs for as long as the dialog is open, because it both notices edits that call for a new
    // password lookup and collects the result of a running load or save.
    credentialsTimer_.Start(150);
    if (discoverOnOpen && agent_.ssh_host.empty()) Discover();
}

HardwareDialog::~HardwareDialog() {
    // The timers and animations call back into this object, and discovery runs on its own, so they
    // are stopped here before the members they use are destroyed.
    credentialsTimer_.Stop();
    discoveryTimer_.Stop();
    discovery_.Stop();
    ClearPassword();
    animator_.StopAll();
}

void HardwareDialog::BuildForm() {
    scroll_ = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL | wxBORDER_NONE);
    scroll_->SetScrollRate(0, 12);
    scroll_->SetBackgroundColour(Role(21));
    auto* rows = new wxBoxSizer(wxVERTICAL);
    // The nearby controls are created even when a host is already stored, and only hidden. The
    // wiring below and the discovery methods can therefore use them without null checks.
    const bool nearbyShown = agent_.ssh_host.empty();

    // Nearby devices.
    auto* header = new wxBoxSizer(wxHORIZONTAL);
    nearbyTitle_ = new wxStaticText(scroll_, wxID_ANY, shared::Tr("Nearby devices"));
    nearbyTitle_->SetForegroundColour(Role(22));
    discoverButton_ = HardwareButton(scroll_, shared::Tr("Discover"), ModernButton::Style::Subtle);
    discoverButton_->SetLeadingGlyph(Glyph::Search);
    header->Add(nearbyTitle_, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    header->Add(discoverButton_, 0, wxALIGN_CENTER_VERTICAL);
    rows->Add(header, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 20);
    nearby_ = new HardwareDeviceList(scroll_);
    nearby_->SetName(shared::Tr("Nearby devices"));
    rows->Add(nearby_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 20);
    if (!nearbyShown) {
        nearbyTitle_->Hide();
        discoverButton_->Hide();
        nearby_->Hide();
    }

    // The main grid.
    auto* grid = new wxFlexGridSizer(2, 10, 14);
    grid->AddGrowableCol(1);
    auto addRow = [&](wxWindow* label, wxWindow* control, bool expand = true) {
        grid->Add(label, 0, wxALIGN_CENTER_VERTICAL);
        grid->Add(control, 0, (expand ? wxEXPAND : 0) | wxALIGN_CENTER_VERTICAL);
    };
    // nameField_ exists in registry mode only, so Result() tests for it and otherwise starts from
    // the agent's stored name.
    if (registry_) {
        nameField_ = Field(scroll_, wxString::FromUTF8(agent_.name), shared::Tr("Device name"));
        nameField_->SetHint(shared::Tr("Use the discovered device name"));
        addRow(RowLabel(scroll_, shared::Tr("Device name")), nameField_);
    }
    host_ = Field(scroll_, wxString::FromUTF8(agent_.ssh_host), shared::Tr("Host"), wxTE_PROCESS_ENTER);
    host_->SetHint("192.168.1.20 or raspberrypi.local");
    addRow(RowLabel(scroll_, shared::Tr("Host")), host_);
    // A new entry starts with the name of the local login, which the user can overwrite.
    const wxString user = agent_.ssh_user.empty() ? wxGetUserId() : wxString::FromUTF8(agent_.ssh_user);
    username_ = Field(scroll_, user, shared::Tr("Username"), wxTE_PROCESS_ENTER);
    username_->SetHint(shared::Tr("Your Ubuntu account name"));
    addRow(RowLabel(scroll_, shared::Tr("Username")), username_);
    wxArrayString methods;
    methods.Add(shared::Tr("SSH key"));
    methods.Add(shared::Tr("Password"));
    signIn_ = new FormChoice(scroll_, wxID_ANY, wxDefaultPosition, wxDefaultSize, methods);
    signIn_->SetBackgroundColour(Role(21));
    signIn_->SetForegroundColour(Role(22));
    signIn_->SetName(shared::Tr("Sign in with"));
    // The indexes follow the order of methods above: 0 is the key and 1 the password. New devices
    // start on password, saved ones on their stored choice; PasswordSignIn relies on the same
    // order.
    signIn_->SetSelection(agent_.ssh_host.empty() ? 1 : (agent_.ssh_password ? 1 : 0));
    addRow(RowLabel(scroll_, shared::Tr("Sign in with")), signIn_);

    // The password field and the identity row share this one grid cell, and UpdateAuthentication
    // shows one of them at a time. The minimum height keeps the row from collapsing when they are
    // swapped.
    secretPanel_ = new wxPanel(scroll_, wxID_ANY);
    secretPanel_->SetBackgroundColour(Role(21));
    secretPanel_->SetMinSize(wxSize(-1, 44));
    auto* secretRow = new wxBoxSizer(wxHORIZONTAL);
    password_ = Field(secretPanel_, wxString(), shared::Tr("Password"), wxTE_PASSWORD | wxTE_PROCESS_ENTER);
    password_->SetMaxLength(1023);
    password_->SetHint(shared::Tr("Server password"));
    password_->SetToolTip(shared::Tr(
        "Stored only in your system credential store when enabled. Leave blank to enter it in the terminal."));
    identityPanel_ = new wxPanel(secretPanel_, wxID_ANY);
    identityPanel_->SetBackgroundColour(Role(21));
    auto* identityRow = new wxBoxSizer(wxHORIZONTAL);
    identity_ = Field(identityPanel_, wxString::FromUTF8(agent_.ssh_identity), shared::Tr("SSH identity file"));
    identity_->SetHint(shared::Tr("Optional · use your existing SSH keys"));
    auto* choose = HardwareButton(identityPanel_, shared::Tr("Choose"), ModernButton::Style::Secondary);
    identityRow->Add(identity_, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    identityRow->Add(choose, 0, wxALIGN_CENTER_VERTICAL);
    identityPanel_->SetSizer(identityRow);
    secretRow->Add(password_, 1, wxALIGN_CENTER_VERTICAL);
    secretRow->Add(identityPanel_, 1, wxALIGN_CENTER_VERTICAL);
    secretPanel_->SetSizer(secretRow);
    secretLabel_ = RowLabel(scroll_, shared::Tr("Password"));
    addRow(secretLabel_, secretPanel_);
    rows->Add(grid, 0, wxEXPAND | wxALL, 20);

    saveCheck_ = new FormCheckBox(scroll_, wxID_ANY, shared::Tr("Save password in system keyring"));
    saveCheck_->SetForegroundColour(Role(23));
    saveCheck_->SetBackgroundColour(Role(21));
    saveCheck_->SetName(shared::Tr("Save password in system keyring"));
    rows->Add(saveCheck_, 0, wxLEFT | wxRIGHT | wxBOTTOM, 20);

    optionsButton_ = HardwareButton(scroll_, shared::Tr("More options"), ModernButton::Style::Subtle);
    optionsButton_->SetLeadingGlyph(Glyph::ChevronRight);
    optionsButton_->SetLabelAlignment(0);
    optionsButton_->SetLeftPadding(0);
    rows->Add(optionsButton_, 0, wxLEFT | wxRIGHT, 20);

    // A clipping window for the extra options. Its minimum and maximum height move together from 0
    // to the content's full height, while optionsContent_ inside keeps its own height and is
    // gradually uncovered.
    optionsPanel_ = new wxPanel(scroll_, wxID_ANY);
    optionsPanel_->SetBackgroundColour(Role(21));
    optionsPanel_->SetMinSize(wxSize(0, 0));
    optionsPanel_->SetMaxSize(wxSize(-1, 0));
    optionsContent_ = new wxPanel(optionsPanel_, wxID_ANY);
    optionsContent_->SetBackgroundColour(Role(21));
    auto* options = new wxFlexGridSizer(2, 10, 14);
    options->AddGrowableCol(1);
    // The validator and the length limit still let 0 and 99999 through, so Result() checks the
    // range.
    port_ = Field(optionsContent_, wxString::Format("%d", agent_.ssh_port), shared::Tr("Port"), wxTE_PROCESS_ENTER,
                  wxTextValidator(wxFILTER_DIGITS));
    port_->SetMaxLength(5);
    options->Add(RowLabel(optionsContent_, shared::Tr("Port")), 0, wxALIGN_CENTER_VERTICAL);
    options->Add(port_, 0, wxALIGN_CENTER_VERTICAL);
    remoteFolder_ = Field(optionsContent_, wxString::FromUTF8(agent_.ssh_directory), shared::Tr("Remote folder"));
    remoteFolder_->SetHint("~/my-project");
    options->Add(RowLabel(optionsContent_, shared::Tr("Remote folder")), 0, wxALIGN_CENTER_VERTICAL);
    options->Add(remoteFolder_, 0, wxEXPAND | wxALIGN_CENTER_VERTICAL);
    remoteCommand_ = Field(optionsContent_, wxString::FromUTF8(agent_.ssh_command), shared::Tr("Remote command"));
    remoteCommand_->SetHint("codex");
    options->Add(RowLabel(optionsContent_, shared::Tr("Remote command")), 0, wxALIGN_CENTER_VERTICAL);
    options->Add(remoteCommand_, 0, wxEXPAND | wxALIGN_CENTER_VERTICAL);
    auto* optionsColumn = new wxBoxSizer(wxVERTICAL);
    optionsColumn->Add(options, 0, wxEXPAND | wxTOP | wxBOTTOM, 16);
    optionsContent_->SetSizer(optionsColumn);
    optionsPanel_->Hide();
    rows->Add(optionsPanel_, 0, wxEXPAND | wxLEFT | wxRIGHT, 20);

    status_ = new wxStaticText(scroll_, wxID_ANY, wxString());
    status_->SetForegroundColour(Role(29));
    status_->Hide();
    rows->Add(status_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 24);
    scroll_->SetSizer(rows);

    // The buttons sit outside scroll_, so they stay in view while the form scrolls, and Cancel
    // still works while Submit has the form disabled during a save.
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    auto* cancel = HardwareButton(this, shared::Tr("Cancel"), ModernButton::Style::Secondary);
    submit_ = HardwareButton(this, SubmitLabel(), ModernButton::Style::Primary);
    submit_->SetLeadingGlyph(registry_ ? Glyph::Check : Glyph::Terminal);
    buttons->Add(cancel, 0, wxRIGHT, 8);
    buttons->Add(submit_, 0);

    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(scroll_, 1, wxEXPAND);
    top->Add(buttons, 0, wxEXPAND | wxALL, 24);
    SetSizer(top);

    // Wiring.
    discoverButton_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Discover(); });
    nearby_->Bind(wxEVT_LISTBOX, [this](wxCommandEvent&) {
        // UpdateDiscovery selects a row again while refilling the list. Without this guard such a
        // selection could rewrite the host and pull the focus away while the user is typing.
        if (refilling_) return;
        const int selection = nearby_->GetSelection();
        // List rows and devices_ share their indexes, because UpdateDiscovery fills both from the
        // same snapshot in the same order.
        if (selection < 0 || static_cast<size_t>(selection) >= devices_.size()) return;
        host_->SetValue(wxString::FromUTF8(devices_[static_cast<size_t>(selection)].address));
        username_->SetFocus();
    });
    choose->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        wxFileDialog chooser(this, shared::Tr("Choose SSH identity"), wxGetHomeDir() + "/.ssh", wxString(), "*",
                             wxFD_OPEN | wxFD_FILE_MUST_EXIST);
        if (chooser.ShowModal() == wxID_OK) identity_->SetValue(chooser.GetPath());
    });
    signIn_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { UpdateAuthentication(); });
    for (FormTextCtrl* field : {host_, username_, password_, port_})
        field->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { Submit(); });
    // Typed text belongs to the user, so it is no longer marked as loaded from the store. A later
    // change of host then leaves it in place, where a loaded password would be cleared.
    password_->Bind(wxEVT_TEXT, [this](wxCommandEvent& event) {
        passwordFromStore_ = false;
        event.Skip();
    });
    optionsButton_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ToggleOptions(); });
    // The panel has no sizer, so its content is sized here: as wide as the panel but always at its
    // own best height, even while the panel is shorter during the animation.
    optionsPanel_->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        optionsContent_->SetSize(0, 0, optionsPanel_->GetClientSize().x, optionsContent_->GetBestSize().y);
        event.Skip();
    });
    cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        // The timer stops first, so a credential task that finishes now can't submit or end the
        // dialog a second time.
        credentialsTimer_.Stop();
        ClearPassword();
        EndModal(wxID_CANCEL);
    });
    submit_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Submit(); });
    // Comes last because it touches the password, identity and save controls, all of which must
    // exist by now.
    UpdateAuthentication();
}

wxString HardwareDialog::SubmitLabel() const { return registry_ ? shared::Tr("Save device") : shared::Tr("Connect"); }

bool HardwareDialog::PasswordSignIn() const { return signIn_ && signIn_->GetSelection() == 1; }

// ChangeValue sends no text event, so passwordFromStore_ keeps its value here. Callers that go on
// using the dialog reset it themselves.
void HardwareDialog::ClearPassword() {
    if (!password_) return;
    wxString text = password_->GetValue();
    Wipe(text);
    password_->ChangeValue(wxString());
}

// Brings the form in line with the chosen sign-in method. It runs once while the form is built and
// again at each change of the choice.
void HardwareDialog::UpdateAuthentication() {
    const bool password = PasswordSignIn();
    password_->Show(password);
    // Styling may have put the field inside a frame of this name, which would stay behind as an
    // empty box if only the field were hidden. On the first call, from BuildForm, the parent is
    // still secretPanel_ and is left alone.
    if (wxWindow* frame = password_->GetParent(); frame && frame->GetName() == "modal-input-frame")
        frame->Show(password);
    identityPanel_->Show(!password);
    secretPanel_->Show();
    secretLabel_->Show();
    saveCheck_->Show(password);
    secretLabel_->SetLabel(password ? shared::Tr("Password") : shared::Tr("Identity file"));
    // Switching to a key drops the password and forgets which connection was looked up, so
    // switching back makes the timer ask the store again.
    if (!password) {
        ClearPassword();
        loadedKey_.clear();
        passwordFromStore_ = false;
    }
    secretPanel_->Layout();
    scroll_->Layout();
    Layout();
}

// Starts from a copy of the original agent, so values without a field here survive. It reads the
// controls without changing them, which lets the credential timer call it on every tick.
agents::domain::Agent HardwareDialog::Result() const {
    agents::domain::Agent result = agent_;
    if (registry_ && nameField_) result.name = Trimmed(nameField_->GetValue()).utf8_string();
    result.provider = agents::domain::Provider::local;
    result.ssh_host = Trimmed(host_->GetValue()).utf8_string();
    result.ssh_user = Trimmed(username_->GetValue()).utf8_string();
    long port = 0;
    // Anything that isn't a whole number from 1 to 65535 becomes 0: "22" gives 22, while "70000"
    // and an empty field give 0.
    result.ssh_port = port_->GetValue().ToLong(&port, 10) && port >= 1 && port <= 65535 ? static_cast<int>(port) : 0;
    result.ssh_password = PasswordSignIn();
    result.ssh_identity = identity_->GetValue().utf8_string();
    result.ssh_directory = remoteFolder_->GetValue().utf8_string();
    result.ssh_command = remoteCommand_->GetValue().utf8_string();
    result.subtitle = result.ssh_user + "@" + result.ssh_host;

    const std::string& stored = agent_.ssh_host;
    const std::string& name = result.name;
    const bool automatic = name.empty() || name == "SSH server" || name == "Remote device" ||
                           name == shared::Tr("SSH server").utf8_string() ||
                           name == shared::Tr("Remote device").utf8_string() ||
                           (!stored.empty() && (name == stored || name.rfind(stored + " (", 0) == 0));
    if (!automatic) return result;

    result.name.clear();
    // The first discovered device with exactly this address supplies the name: its host name, else
    // the host itself for a plain SSH server, else its translated label.
    for (const terminal::model::HardwareDevice& device : devices_) {
        if (device.address != result.ssh_host) continue;
        if (!device.host_name.empty())
            result.name = device.host_name;
        else if (device.label == "SSH server")
            result.name = result.ssh_host;
        else
            result.name = shared::Tr(wxString::FromUTF8(device.label)).utf8_string();
        break;
    }
    // No discovered device matched, so the host serves as the name. Numeric addresses and those
    // with a colon, such as IPv6, read poorly and get the general label, as does an empty host.
    if (result.name.empty()) {
        const std::string& host = result.ssh_host;
        if (OnlyDigitsAndDots(host) || host.find(':') != std::string::npos)
            result.name = shared::Tr("Remote device").utf8_string();
        else
            result.name = host;
    }
    // Removes a local network suffix in any letter case, so "raspberrypi.local" and
    // "RaspberryPi.LOCAL" lose their last six characters.
    if (result.name.size() >= 6) {
        std::string tail = result.name.substr(result.name.size() - 6);
        std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
        if (tail == ".local") result.name.erase(result.name.size() - 6);
    }
    return result;
}

// True only when discovery labelled a device at this exact address as one. A host typed by name,
// or entered without a discovery run, gives false.
bool HardwareDialog::IsRaspberryPi() const {
    const std::string host = std::string(Trimmed(host_->GetValue()).mb_str());
    return std::any_of(devices_.begin(), devices_.end(), [&](const terminal::model::HardwareDevice& device) {
        return device.label == "Raspberry Pi" && device.address == host;
    });
}

void HardwareDialog::FitPortField() {
    // Five digits (the most the field takes) in the font the styling gave
    // it, inside the frame the styling put around it.
    const int width = port_->GetSizeFromTextSize(port_->GetTextExtent("65535")).x;
    port_->SetMinSize(wxSize(width, -1));
    wxWindow* frame = port_->GetParent();
    if (frame && frame->GetName() == "modal-input-frame") {
        // Keeps the space the frame already has around the field. If the text needs 50, the frame
        // is 124 wide and the field 100, the frame becomes 74; it is never less than the text
        // width plus 20.
        const int framed = width + frame->GetSize().x - port_->GetSize().x;
        frame->SetMinSize(wxSize(std::max(framed, width + 20), frame->GetMinSize().y));
        frame->SetMaxSize(wxSize(std::max(framed, width + 20), -1));
    }
}

// Shows a message, or hides the row when the text is empty. The label is set before wrapping,
// since Wrap breaks the text the control holds at that time.
void HardwareDialog::ShowStatus(const wxString& text) {
    status_->SetLabel(text);
    // A narrow dialog has less room than kWrap beside the status's margins.
    const int room = scroll_->GetClientSize().x - 48;
    status_->Wrap(room > 0 ? std::min(kWrap, room) : kWrap);
    status_->Show(!text.empty());
    scroll_->Layout();
    scroll_->FitInside();
    Layout();
    if (text.empty()) return;
    // The message is the form's last row: the dialog grows to show it, as
    // far as the display allows, and otherwise scrolls to it.
    const int needed = GetSize().y - scroll_->GetClientSize().y + scroll_->GetSizer()->CalcMin().y;
    if (needed > GetSize().y) {
        SetSize(GetSize().x, std::min(needed, maximumHeight_));
        Layout();
        scroll_->FitInside();
    }
    int unitX = 0, unitY = 0;
    scroll_->GetScrollPixelsPerUnit(&unitX, &unitY);
    // Scroll takes scroll units, not pixels: at 12 pixels a unit, a form 720 high gives position
    // 60. That is past the last valid position, and the window limits it to the bottom.
    if (unitY > 0) scroll_->Scroll(-1, scroll_->GetVirtualSize().y / unitY);
}

// Shows the first problem found and returns false, or clears the status and returns true. General
// connection checks come first, then those of the chosen sign-in method.
bool HardwareDialog::Validate() {
    std::string error;
    terminal::application::ValidateHardware(HardwareSettings(Result()), error);
    if (error.empty() && PasswordSignIn()) {
        wxString password = password_->GetValue();
        std::string bytes = password.utf8_string();
        // The length of 3 is given because a string built from the literal alone would end at its
        // null character and miss that case.
        if (bytes.find_first_of(std::string("\n\r\0", 3)) != std::string::npos)
            error = "Password cannot contain line breaks or null characters.";
        else if (bytes.size() > kMaxPasswordBytes)
            error = "Password must be no more than 1023 UTF-8 bytes.";
        Wipe(bytes);
        Wipe(password);
    } else if (error.empty()) {
        const std::string path = identity_->GetValue().utf8_string();
        std::error_code ec;
        // The error code form of exists doesn't throw: a path that can't be examined counts as
        // missing. An empty path is accepted, as the identity file is optional.
        if (!path.empty() && !std::filesystem::exists(path, ec)) error = "The selected identity file does not exist.";
    }
    ShowStatus(error.empty() ? wxString() : shared::Tr(wxString::FromUTF8(error)));
    return error.empty();
}

// Callers check that task_ is empty first, since a new task replaces the old one. pendingKey_
// records which connection was asked about, because the fields may change before the answer
// arrives.
void HardwareDialog::StartLookup(const terminal::model::HardwareConnection& connection, const std::string& key) {
    pendingKey_ = key;
    task_ = CredentialTask::Start(store_, CredentialTask::Load, connection, {});
}

// Can run twice for one click. If the password still has to come from the store, it notes the wish
// in submitPending_ and returns, and UpdateCredentials calls it again once the lookup ends.
void HardwareDialog::Submit() {
    if (saving_) return;
    if (!Validate()) return;
    const terminal::model::HardwareConnection connection = HardwareSettings(Result());
    const std::string key = HardwareCredentialKey(connection);
    // A password loaded for one connection must not be sent to another. The fields may have
    // changed since the last timer tick, so this is checked here as well.
    if (passwordFromStore_ && key != loadedKey_) {
        ClearPassword();
        passwordFromStore_ = false;
    }
    const bool password = PasswordSignIn();
    if (password) {
        if (task_) {
            submitPending_ = true;
            submit_->Enable(false);
            return;
        }
        // The user left the password blank and this connection hasn't been looked up yet. After
        // the lookup loadedKey_ equals key, so the second pass goes on even if nothing was found
        // and the password stays blank.
        if (password_->IsEmpty() && loadedKey_ != key) {
            submitPending_ = true;
            StartLookup(connection, key);
            submit_->Enable(false);
            return;
        }
    }
    if (confirmSubmit) {
        // The callback is copied before the call, so it stays alive even if confirmSubmit is
        // replaced while it runs.
        auto confirm = confirmSubmit;
        if (!confirm(Result())) return;
    }
    // Only a filled-in password with the box ticked has to be stored; in all other cases the
    // dialog closes at once.
    if (!password || !saveCheck_->IsChecked() || password_->IsEmpty()) {
        credentialsTimer_.Stop();
        EndModal(wxID_OK);
        return;
    }
    // The dialog stays open until the store answers. saving_ blocks a second submit and tells
    // UpdateCredentials that the task is a save, and the disabled form keeps the fields matching
    // what is being stored.
    saving_ = true;
    pendingKey_ = key;
    std::string text = password_->GetValue().utf8_string();
    task_ =
        CredentialTask::Start(store_, CredentialTask::Save, connection, terminal::application::SecretFromText(text));
    Wipe(text);
    scroll_->Enable(false);
    submit_->Enable(false);
    submit_->SetLabel(shared::Tr("Saving…"));
}

// Runs on each timer tick: it drops a loaded password that no longer fits the fields, collects a
// finished task, and then starts a lookup if one is due.
void HardwareDialog::UpdateCredentials() {
    const terminal::model::HardwareConnection connection = HardwareSettings(Result());
    const std::string key = HardwareCredentialKey(connection);
    if (passwordFromStore_ && key != loadedKey_) {
        ClearPassword();
        passwordFromStore_ = false;
    }
    if (task_) {
        terminal::application::CredentialResult result;
        result.status = terminal::application::kCredentialFailed;
        if (!task_->Poll(result)) return;
        // The finished task is released before its result is handled, because Submit() below
        // treats a task_ that is still set as one in progress.
        task_.reset();
        if (saving_) {
            saving_ = false;
            scroll_->Enable(true);
            submit_->Enable(true);
            submit_->SetLabel(SubmitLabel());
            // Only a confirmed save closes the dialog. On failure the form is usable again and the
            // password is still in its field, so the user can retry or untick the box.
            if (result.status == terminal::application::kCredentialDone) {
                credentialsTimer_.Stop();
                EndModal(wxID_OK);
                return;
            }
            ShowStatus(
                shared::Tr("The password could not be saved securely. Unlock your system credential store or "
                           "uncheck Save password to continue without saving."));
            return;
        }
        const bool password = PasswordSignIn();
        // Recorded whether or not the lookup succeeded, so a connection without a stored password
        // isn't asked about again every 150 ms.
        loadedKey_ = password ? pendingKey_ : std::string();
        // The answer is used only if the fields still describe the connection it was requested for
        // and the user hasn't typed a password in the meantime.
        if (key == pendingKey_ && password && password_->IsEmpty() &&
            result.status == terminal::application::kCredentialDone) {
            std::string text(result.secret.view());
            wxString value(text.data(), wxConvAuto(), text.size());
            password_->ChangeValue(value);
            passwordFromStore_ = true;
            Wipe(text);
            Wipe(value);
        }
        if (submitPending_) {
            submitPending_ = false;
            submit_->Enable(true);
            Submit();
            return;
        }
    }
    // Looks up a stored password without being asked, once the fields form a valid connection.
    // Here the validation error is dropped, since half-typed fields are normal at this point.
    if (!task_ && PasswordSignIn() && password_->IsEmpty() && key != loadedKey_) {
        std::string error;
        if (terminal::application::ValidateHardware(connection, error)) StartLookup(connection, key);
    }
}

// Old results are cleared before discovery starts, and the button stays disabled until
// UpdateDiscovery sees the finished snapshot.
void HardwareDialog::Discover() {
    devices_.clear();
    nearby_->Clear();
    ShowStatus(wxString());
    nearbyTitle_->SetLabel(shared::Tr("Finding nearby devices…"));
    discoverButton_->Enable(false);
    discovery_.Start();
    discoveryTimer_.Start(150);
}

void HardwareDialog::UpdateDiscovery() {
    const terminal::application::DiscoverySnapshot snapshot = discovery_.Snapshot();
    // An unchanged list is not rebuilt, which spares the selection and scroll position. A finished
    // snapshot always goes on, because the row texts change from checking to not detected and the
    // button must be enabled again.
    if (!snapshot.finished && snapshot.devices == devices_) return;
    refilling_ = true;
    devices_ = snapshot.devices;
    nearby_->Clear();
    const wxString host = host_->GetValue();
    for (size_t i = 0; i < devices_.size(); ++i) {
        const terminal::model::HardwareDevice& device = devices_[i];
        const wxString name = device.host_name.empty() ? shared::Tr(wxString::FromUTF8(device.label))
                                                       : wxString::FromUTF8(device.host_name);
        wxString text = name + "  ·  " + wxString::FromUTF8(device.address);
        if (!device.ssh)
            text += "  ·  " + (snapshot.finished ? shared::Tr("SSH not detected") : shared::Tr("Checking SSH…"));
        nearby_->Add({text, device.label == "Raspberry Pi"});
        // Clearing the list lost the selection, so the row whose address matches the host field is
        // selected again.
        if (wxString::FromUTF8(device.address) == host) nearby_->SetSelection(static_cast<int>(i));
    }
    refilling_ = false;
    if (!snapshot.finished) return;
    discoveryTimer_.Stop();
    discoverButton_->Enable(true);
    nearbyTitle_->SetLabel(devices_.empty() ? shared::Tr("No devices found · enter a host below")
                                            : shared::Tr("Select a device"));
    ShowStatus(snapshot.blocked > 0 && devices_.empty()
                   ? shared::Tr("Discovery could not reach local devices. Check local network permissions.")
                   : wxString());
}

// Opens or closes the extra options and resizes the dialog with them. The running animation is
// stopped first, since otherwise two would set the same sizes.
void HardwareDialog::ToggleOptions() {
    if (optionsAnimation_ != -1) animator_.Stop(optionsAnimation_);
    optionsAnimation_ = -1;
    optionsExpanded_ = !optionsExpanded_;
    optionsButton_->SetLabel(optionsExpanded_ ? shared::Tr("Fewer options") : shared::Tr("More options"));
    // The styling fixed its size to the first label.
    optionsButton_->SetMinSize(wxDefaultSize);
    // The cached best size belongs to the previous label and has to be dropped before the new one
    // is measured.
    optionsButton_->InvalidateBestSize();
    optionsButton_->SetMinSize(optionsButton_->GetBestSize());
    optionsButton_->SetLeadingGlyph(optionsExpanded_ ? Glyph::ChevronDown : Glyph::ChevronRight);
    optionsButton_->Refresh();
    // Starts from the present height, not from 0 or full, so a click during the animation turns it
    // round without a jump. Opening from 0 to 130 in a 600 pixel dialog aims for 730, kept between
    // the minimum size and maximumHeight_.
    const int from = optionsHeight_;
    const int to = optionsExpanded_ ? optionsContent_->GetBestSize().y : 0;
    const int start = GetSize().y;
    const int target = std::min(std::max(start + to - from, GetMinSize().y), maximumHeight_);
    optionsPanel_->Show();
    if (PrefersReducedMotion()) {
        ApplyOptionsProgress(1.0f, from, to, start, target);
        return;
    }
    optionsAnimation_ = animator_.Start(
        280, [this, from, to, start, target](float p) { ApplyOptionsProgress(p, from, to, start, target); },
        animation::Animator::EaseOutCubic);
}

// Sets one step of the animation, with p running from 0 to 1. Going from 0 to 130, p = 0.5 gives a
// height of 65, and p = 1 lands exactly on the target.
void HardwareDialog::ApplyOptionsProgress(float p, int from, int to, int start, int target) {
    optionsHeight_ = from + static_cast<int>((to - from) * p);
    optionsPanel_->SetMinSize(wxSize(0, optionsHeight_));
    optionsPanel_->SetMaxSize(wxSize(-1, optionsHeight_));
    // When closing, the panel is hidden only at the end, so its content stays visible while it
    // shrinks.
    if (p >= 1.0f && !optionsExpanded_) optionsPanel_->Hide();
    SetSize(GetSize().x, start + static_cast<int>((target - start) * p));
    scroll_->Layout();
    scroll_->FitInside();
    Layout();
}

std::unique_ptr<terminal::application::SshPassword> HardwareDialog::TakePassword() {
    if (!PasswordSignIn() || password_->IsEmpty()) return nullptr;
    const terminal::model::HardwareConnection connection = HardwareSettings(Result());
    const std::string prompt = connection.username + "@" + connection.host + "'s password:";
    std::string text = password_->GetValue().utf8_string();
    terminal::application::DeviceSecret secret = terminal::application::SecretFromText(text);
    auto password = std::make_unique<terminal::application::SshPassword>(prompt, secret.data(), secret.size());
    ClearPassword();
    Wipe(text);
    return password;
}

}  // namespace ui
