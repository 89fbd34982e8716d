// The panel's frame (rail, content column, collapse and expand, theme) and
// its request cycle: one request to the device agent at a time, polled from
// a 50 ms timer, with one further request allowed to wait while a read runs.

#include "ui/device_controls/device_controls.h"

#include "platform/native_looks.h"
#include "shared/fonts.h"
#include "shared/language.h"
#include "shared/theme.h"
#include "terminal/application/device_control.h"
#include "ui/animator.h"
#include "ui/device_controls/device_control_replies.h"
#include "ui/device_controls/device_dialog.h"
#include "ui/form_controls.h"
#include "ui/modern_button.h"
#include "ui/painting.h"

#include <wx/dcbuffer.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/weakref.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>

namespace ui {

using namespace device_replies;

namespace {

// Holds the panel's frame and drives its requests to the device. After connecting, the identity
// reply leads to a status request, and the status reply lets RefreshData ask for the open
// section's list. Submit starts a request or parks it in queued_, Poll collects the result on the
// timer, and Receive sorts it by pendingAction_ and pendingSection_. Lists and errors are kept per
// section in cache_ and errors_, so switching sections can restore a page before new data arrives.
constexpr int kRailWidth = 40;
constexpr int kColumnWidth = 320;
// This must equal the rail plus the content column, 40 + 320 = 360, because Arrange places the two
// side by side from these numbers.
constexpr int kExpandedWidth = 360;
// One nanosecond short of 15 seconds. The age is compared with <=, so a reply aged exactly 15
// seconds is already stale.
constexpr std::int64_t kCacheLifeNs = 14'999'999'999;

struct SectionInfo {
    const char* name;
    int glyph;
};
// BuildPage matches rail buttons to sections by position, so this order must agree with
// kSectionNames in device_control_pages.cpp.
constexpr SectionInfo kSections[] = {{"Wi-Fi", 17}, {"Bluetooth", 18}, {"Services", 11}, {"Tools", 14}};

// The steady clock never jumps when the system time is changed, so cache ages stay correct.
std::int64_t SteadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A request that will never be sent still holds what the user typed.
void WipeSecrets(boost::json::object& request) {
    // Overwrites the characters in place and keeps the string's length, so the request must not be
    // sent afterwards. explicit_bzero is used because an ordinary clearing of memory about to be
    // freed may be optimised away.
    for (const char* key : {"password", "admin_password"}) {
        if (auto* value = request.if_contains(key); value && value->is_string()) {
            boost::json::string& text = value->as_string();
            if (!text.empty()) ::explicit_bzero(text.data(), text.size());
        }
    }
}

void WipeField(wxTextCtrl* field) {
    if (field) field->Clear();
}

}  // namespace

DeviceControls::DeviceControls(wxWindow* parent, Transport control, OpenTerminalFunction openTerminal)
    : control_(std::move(control)), openTerminal_(std::move(openTerminal)) {
    // The window is created in two steps so that the background style is set first; content_ below
    // does the same. With this style the paint handlers must fill the whole area themselves.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTAB_TRAVERSAL, "device-controls");
    animator_ = std::make_unique<animation::Animator>(this);
    timer_.SetOwner(this);

    rail_ = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    auto* railSizer = new wxBoxSizer(wxVERTICAL);
    toggle_ = Button(rail_, railSizer, wxString(), [this] { Toggle(); });
    toggle_->SetIconGlyph(Glyph::Server);
    toggle_->SetToolTip(shared::Tr("Open device controls"));
    toggle_->SetName("Toggle device controls");
    toggle_->SetMinSize(wxSize(32, 32));
    railSizer->AddSpacer(4);
    for (const SectionInfo& section : kSections) {
        // The handler keeps its own copy of the name, as SwitchSection takes a std::string.
        const std::string name = section.name;
        ModernButton* button = Button(rail_, railSizer, wxString(), [this, name] { SwitchSection(name); });
        button->SetIconGlyph(section.glyph);
        button->SetToolTip(shared::Tr(section.name));
        button->SetName(shared::Tr(section.name));
        button->SetMinSize(wxSize(32, 32));
        button->SetActive(name == section_);
        railButtons_.push_back(button);
        railSizer->AddSpacer(4);
    }
    rail_->SetSizer(railSizer);

    content_ = new wxPanel();
    content_->SetBackgroundStyle(wxBG_STYLE_PAINT);
    content_->Create(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTAB_TRAVERSAL,
                     "device-controls-content");
    auto* column = new wxBoxSizer(wxVERTICAL);
    title_ =
        new wxStaticText(content_, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, 0, "device-controls-title");
    title_->SetFont(shared::MakeUIFont(17, wxFONTWEIGHT_BOLD, false));
    column->Add(title_, 0, wxLEFT | wxRIGHT | wxTOP, 20);
    column->AddSpacer(6);
    connection_ = new wxStaticText(content_, wxID_ANY, shared::Tr("Waiting for SSH…"), wxDefaultPosition, wxDefaultSize,
                                   wxST_ELLIPSIZE_END, "device-controls-connection");
    // A minimum width of 0 with an ellipsis lets a long user and host name be shortened instead of
    // widening the column.
    connection_->SetMinSize(wxSize(0, -1));
    connection_->SetFont(shared::MakeUIFont(10, wxFONTWEIGHT_NORMAL, false));
    column->Add(connection_, 0, wxEXPAND | wxLEFT | wxRIGHT, 20);
    page_ =
        new wxScrolledWindow(content_, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL, "device-controls-page");
    page_->SetScrollRate(0, 12);
    column->Add(page_, 1, wxEXPAND | wxALL, 20);
    auto* bottom = new wxBoxSizer(wxHORIZONTAL);
    bottom->AddStretchSpacer(1);
    cancel_ = Button(content_, bottom, shared::Tr("Cancel"), [this] { CancelRunning(); });
    cancel_->Hide();
    column->Add(bottom, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 16);
    content_->SetSizer(column);
    content_->Hide();
    content_->Bind(wxEVT_PAINT, &DeviceControls::PaintContent, this);

    // Size, minimum and maximum share one width, so the parent's layout cannot stretch or squeeze
    // the panel.
    SetSize(wxSize(width_, -1));
    SetMinSize(wxSize(width_, 0));
    SetMaxSize(wxSize(width_, -1));

    // Bound after the children exist, because Arrange uses the rail, content and page without null
    // checks.
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        Arrange();
        event.Skip();
    });
    Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
        wxAutoBufferedPaintDC dc(this);
        dc.SetBackground(wxBrush(shared::currentTheme.windowBackground));
        dc.Clear();
    });

    // The frame has to be complete by now, since BuildPage ends by updating the rail, title,
    // connection line and Cancel button.
    BuildPage();
    RefreshTheme();
    Bind(wxEVT_TIMER, &DeviceControls::Poll, this, timer_.GetId());
    UpdateEnabled();
}

// The timer stops first so that no further Poll runs during teardown, then the request is
// cancelled, a waiting one is wiped and animation steps end.
DeviceControls::~DeviceControls() {
    timer_.Stop();
    if (control_) control_->Cancel();
    if (queued_) WipeSecrets(*queued_);
    animator_->StopAll();
    // The page's controls call back into this panel; they go while it is whole.
    DestroyChildren();
}

// busy_ stays true until Poll has taken the result, so a request that has finished but is not yet
// handled still counts as busy.
bool DeviceControls::IsBusy() const { return busy_ || control_->IsBusy(); }

void DeviceControls::PaintContent(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(content_);
    const shared::Theme& theme = shared::currentTheme;
    dc.SetBackground(wxBrush(theme.windowBackground));
    dc.Clear();
    dc.SetPen(wxPen(theme.divider, 1));
    dc.DrawLine(0, 0, 0, content_->GetClientSize().y);
}

// Content keeps its full width and slides with the rail, so its text is not wrapped anew at each
// step. At width 360 content starts at 0 and the rail at 320; at 200 they start at -160 and 160;
// at 40 content lies outside at -320 and the rail at 0.
void DeviceControls::Arrange() {
    const wxSize size = GetClientSize();
    rail_->SetSize(std::max(size.x - kRailWidth, 0), 8, kRailWidth, std::max(size.y - 8, 0));
    content_->SetSize(size.x - kExpandedWidth, 0, kColumnWidth, size.y);
    content_->Layout();
    rail_->Layout();
    page_->FitInside();
}

void DeviceControls::LayoutAll() {
    Layout();
    if (GetParent()) GetParent()->Layout();
}

void DeviceControls::Toggle() {
    expanded_ = !expanded_;
    toggle_->SetIconGlyph(expanded_ ? Glyph::ChevronRight : Glyph::Server);
    toggle_->SetToolTip(shared::Tr(expanded_ ? "Collapse device controls" : "Open device controls"));
    // An earlier animation is stopped so that two don't both write width_.
    if (animation_) animator_->Stop(animation_);
    content_->Show();
    // Starting from the current width lets a reversal continue from where it was. Closing from 200
    // to 40 gives 200 - 80 = 120 at t = 0.5.
    const int from = width_;
    const int to = expanded_ ? kExpandedWidth : kRailWidth;
    animation_ = animator_->Start(
        PrefersReducedMotion() ? 0 : 180,
        [this, from, to](float t) {
            width_ = from + static_cast<int>(t * static_cast<float>(to - from));
            SetMinSize(wxSize(width_, 0));
            SetMaxSize(wxSize(width_, -1));
            // Content is shown before either direction starts and hidden at the end of a collapse,
            // so it stays visible while it slides.
            if (t >= 1.0f && !expanded_) content_->Hide();
            if (GetParent()) GetParent()->Layout();
            Arrange();
            Refresh(false);
        },
        animation::Animator::EaseOutCubic);
    if (expanded_) RefreshData(false);
}

void DeviceControls::RefreshTheme() {
    const shared::Theme& theme = shared::currentTheme;
    for (wxWindow* window : std::initializer_list<wxWindow*>{this, content_, page_}) {
        window->SetBackgroundColour(theme.windowBackground);
        window->SetForegroundColour(theme.text);
    }
    rail_->SetBackgroundColour(theme.windowBackground);
    title_->SetForegroundColour(theme.text);
    // The null tests matter because some controls exist in certain sections only, such as the
    // power status.
    for (wxWindow* window : std::initializer_list<wxWindow*>{connection_, hint_, powerStatus_, summary_})
        if (window) window->SetForegroundColour(theme.dimText);
    if (list_) {
        list_->SetBackgroundColour(theme.windowBackground);
        list_->SetForegroundColour(theme.text);
    }
    if (details_) {
        details_->SetBackgroundColour(theme.windowBackground);
        details_->SetForegroundColour(theme.dimText);
    }
    Refresh();
}

wxString DeviceControls::UserAtHost() const {
    auto const& connection = control_->Connection();
    return Utf8(connection.username + "@" + connection.host);
}

void DeviceControls::ShowConnection() { connection_->SetLabel(UserAtHost()); }

// A repeated value is ignored, so reconnect work runs once per change. Losing the connection drops
// the cached lists, errors and waiting request, and clears statusReceived_ so the next connection
// checks the device again.
void DeviceControls::SetConnected(bool value) {
    if (value == connected_) return;
    connected_ = value;
    if (value) {
        ShowConnection();
        Submit({{"action", "identity"}}, false);
    } else {
        control_->Cancel();
        if (queued_) WipeSecrets(*queued_);
        queued_.reset();
        cache_.clear();
        errors_.clear();
        statusReceived_ = false;
        connection_->SetLabel(shared::Tr("SSH disconnected · reconnect to use controls"));
    }
    UpdateEnabled();
}

// Gives false until a status reply with a "tools" object has arrived, and for a tool whose entry
// is missing or not true.
bool DeviceControls::Available(std::string const& tool) const {
    const auto* tools = status_.if_contains("tools");
    return tools && tools->is_object() && Flag(tools->get_object(), tool.c_str());
}

// Bluetooth and Services each depend on one command being present. Wi-Fi and Tools need just a
// status reply; Wi-Fi without NetworkManager still counts as available and is shown read-only.
bool DeviceControls::SectionAvailable() const {
    if (section_ == "Bluetooth") return Available("bluetoothctl");
    if (section_ == "Services") return Available("systemctl");
    return statusReceived_;
}

// The pointer leads into items_ and is valid until that is refilled or cleared, so copy what is
// needed before ApplySnapshot or BuildPage. On the Tools page items_ is empty and the result is
// null.
boost::json::object const* DeviceControls::Selected() const {
    if (!list_) return nullptr;
    const int selection = list_->GetSelection();
    if (selection < 0 || static_cast<std::size_t>(selection) >= items_.size()) return nullptr;
    return &items_[static_cast<std::size_t>(selection)];
}

void DeviceControls::OpenTerminal(wxString const& title, std::string const& command) {
    if (connected_ && openTerminal_) openTerminal_(control_, title, command);
}

// Every path that gives up before Start wipes the typed secrets first. An elevated request asks
// for the password here, then goes on like any other.
void DeviceControls::Submit(boost::json::object request, bool elevated) {
    // A running read may be displaced by a new request, but a running change may not, so the new
    // request is dropped in that case.
    if (!connected_ || (IsBusy() && !IsReadAction(pendingAction_))) {
        WipeSecrets(request);
        return;
    }
    const std::string section = section_;
    if (elevated) {
        // The dialog runs its own event loop, during which the panel may be destroyed. If the weak
        // reference is empty afterwards, no member may be touched.
        wxWeakRef<DeviceControls> self(this);
        DeviceDialog dialog(this, shared::Tr("Authorize device action"),
                            shared::Tr("Enter the device’s administrator password. Leave empty if sudo needs no "
                                       "password. Used only for this action."));
        wxTextCtrl* field = dialog.AddField(shared::Tr("Password"), wxString(), wxString(), wxTE_PASSWORD);
        const int answer = dialog.ShowAction(shared::Tr("Continue"), field, true);
        if (answer != wxID_OK || !self) {
            WipeField(field);
            WipeSecrets(request);
            return;
        }
        request["elevate"] = true;
        // An empty password is still put in the request as an empty string, next to the elevate
        // flag.
        PutSecret(request, "admin_password", field->GetValue());
        WipeField(field);
    }
    // Events are handled while the dialog is open, so the connection or section may have changed;
    // the action was meant for the section it was chosen in.
    if (!connected_ || section_ != section) {
        WipeSecrets(request);
        return;
    }
    // One request can wait, and a newer one replaces it. The flag makes Poll throw away the
    // cancelled read's result before it sends the waiting request.
    if (IsBusy()) {
        if (queued_) WipeSecrets(*queued_);
        queued_ = std::move(request);
        queuedSection_ = section_;
        cancelledForSwitch_ = true;
        control_->Cancel();
        UpdateEnabled();
        return;
    }
    // The action is read now because the request is moved away in the next step.
    const std::string action = Text(request, "action");
    bool started = false;
    try {
        started = control_->Start(std::move(request));
    } catch (std::system_error const& failure) {
        ShowError(Utf8(failure.what()));
        return;
    }
    if (!started) return;
    // Receive relies on this pair to tell what a reply answers. They are set after a successful
    // start, so a refused one leaves the earlier values alone.
    pendingAction_ = action;
    pendingSection_ = section;
    busy_ = true;
    timer_.Start(50);
    errors_.erase(section);
    if (details_) details_->Hide();
    const char* status = "Updating device…";
    if (action == "bluetooth_scan")
        status = "Searching nearby… about 6 seconds";
    else if (action == "status")
        status = "Checking available tools…";
    else if (action == "services_catalog")
        status = "Loading more services…";
    // busy_ is already true, which keeps UpdateEnabled from replacing this text with the user and
    // host.
    connection_->SetLabel(shared::Tr(status));
    UpdateEnabled();
    LayoutAll();
}

// Runs on each timer tick and does nothing until a result is ready.
void DeviceControls::Poll(wxTimerEvent&) {
    if (std::optional<boost::json::object> result = control_->TakeResult()) {
        // Cleared before anything else, because RefreshData and Submit look at IsBusy and would
        // otherwise hold back the follow-up request.
        busy_ = false;
        // The result of a displaced read is discarded. With nothing queued, the section now open
        // still needs its own data, so it is asked for here.
        if (cancelledForSwitch_) {
            cancelledForSwitch_ = false;
            if (!queued_) {
                RefreshData(false);
                UpdateEnabled();
            }
        } else {
            Receive(*result);
        }
        if (queued_) {
            boost::json::object request = std::move(*queued_);
            queued_.reset();
            if (!connected_ || queuedSection_ != section_) {
                WipeSecrets(request);
                RefreshData(false);
                UpdateEnabled();
            } else {
                // Sent as not elevated because the password was already added before the request
                // was queued; passing true would ask the user again.
                Submit(std::move(request), false);
            }
        }
    }
    // A follow-up request started above keeps the panel busy, so the timer runs on for it.
    if (!IsBusy()) timer_.Stop();
}

void DeviceControls::Receive(boost::json::object const& reply) {
    UpdateEnabled();
    if (!connected_) return;
    const bool ok = Flag(reply, "ok");
    // This reply belongs to a section the user has left. A successful change drops that section's
    // cache so the next visit reads it anew, and a failure is stored for BuildPage to show on
    // return. Status and identity concern the whole device and pass through.
    if (!pendingSection_.empty() && pendingSection_ != section_ && pendingAction_ != "status" &&
        pendingAction_ != "identity") {
        if (ok) {
            if (!IsReadAction(pendingAction_)) {
                cache_.erase(pendingSection_);
                errors_.erase(pendingSection_);
            }
        } else {
            errors_[pendingSection_] = Utf8(Text(reply, "error"));
        }
        RefreshData(false);
        UpdateEnabled();
        return;
    }
    if (pendingAction_ == "identity") {
        if (ok && on_identity) on_identity(Text(reply, "host"), Flag(reply, "raspberry_pi"));
        // Status is requested even if the identity reply failed, since the sections depend on it.
        if (!statusReceived_)
            Submit({{"action", "status"}}, false);
        else if (expanded_)
            RefreshData(false);
        UpdateEnabled();
        return;
    }
    if (!ok) {
        ShowError(Utf8(Text(reply, "error")));
        UpdateEnabled();
        return;
    }
    ShowConnection();
    if (details_) details_->Hide();
    if (pendingAction_ == "status") {
        status_ = reply;
        statusReceived_ = true;
        // Tool rows carry their installed state in their text, so the page is built again; other
        // sections just fetch their list.
        if (section_ == "Tools") {
            BuildPage();
        } else {
            if (expanded_) RefreshData(false);
            UpdateEnabled();
        }
        return;
    }
    const char* listKey = nullptr;
    if (pendingAction_ == "wifi_list")
        listKey = "networks";
    else if (pendingAction_ == "services" || pendingAction_ == "services_catalog")
        listKey = "services";
    else if (pendingAction_ == "bluetooth_list" || pendingAction_ == "bluetooth_scan")
        listKey = "devices";
    if (listKey) {
        const auto* list = reply.if_contains(listKey);
        // The array is checked before the reply is applied, so a malformed one never reaches the
        // cache.
        if (!list || !list->is_array()) {
            ShowError(shared::Tr("Invalid device response. Try again."));
            return;
        }
        ApplySnapshot(reply);
        const boost::json::object* selected = Selected();
        // The unfiltered reply is cached, which lets the search box work on it later. The key is
        // taken after ApplySnapshot so that it names the row now selected.
        cache_[section_] = CacheEntry{reply, SteadyNow(), selected ? ItemKey(*selected, section_) : std::string()};
        errors_.erase(section_);
        // A partial service list is shown straight away while the catalog is requested to complete
        // it.
        if (section_ == "Services" && Flag(reply, "partial")) Submit({{"action", "services_catalog"}}, false);
        UpdateEnabled();
        return;
    }
    if (details_) details_->SetValue(Utf8(Text(reply, "message")));
    connection_->SetLabel(shared::Tr("Done"));
    // Details and logs change nothing on the device, so the cached list stays. Other actions may
    // have changed it, so the list is dropped and read again.
    if (pendingAction_ == "bluetooth_info" || pendingAction_ == "service_logs") {
        UpdateEnabled();
    } else {
        cache_.erase(section_);
        RefreshData(true);
    }
}

// Asks for the open section's data unless a request is running. force skips the cache check but
// not the connection, status and availability checks.
void DeviceControls::RefreshData(bool force) {
    if (!connected_ || IsBusy()) return;
    if (!statusReceived_) {
        Submit({{"action", "status"}}, false);
        return;
    }
    if (!SectionAvailable()) {
        if (details_) {
            details_->SetValue(section_ == "Wi-Fi"
                                   ? shared::Tr("Wi-Fi controls require an active NetworkManager connection. Your "
                                                "existing networking is left intact. Use the SSH terminal to inspect "
                                                "the network configuration.")
                                   : shared::Tr("This device does not have the required tool. Open Tools to install "
                                                "the Ubuntu package, then Refresh."));
            details_->Show();
        }
        UpdateEnabled();
        return;
    }
    if (!force) {
        auto cached = cache_.find(section_);
        // Within the cache life the rows already shown are kept: a reply stored 14 seconds ago is
        // used, one from 15 seconds ago is not. A partial service list still gets its catalog, for
        // instance after a switch cancelled it.
        if (cached != cache_.end() && SteadyNow() - cached->second.stored <= kCacheLifeNs) {
            if (section_ == "Services" && Flag(cached->second.reply, "partial"))
                Submit({{"action", "services_catalog"}}, false);
            UpdateEnabled();
            return;
        }
    }
    if (section_ == "Wi-Fi") {
        Submit({{"action", "wifi_list"}, {"read_only", !Flag(status_, "network_manager")}}, false);
    } else if (section_ == "Bluetooth") {
        Submit({{"action", "bluetooth_list"}}, false);
    } else if (section_ == "Services") {
        // With a list already cached, even a stale one, the catalog is requested directly;
        // otherwise "services" comes first, which may be partial.
        Submit({{"action", cache_.count("Services") ? "services_catalog" : "services"}}, false);
    } else {
        UpdateEnabled();
    }
}

void DeviceControls::ShowError(wxString const& text) {
    // Stored per section, so it returns when the page is rebuilt and keeps UpdateEnabled from
    // overwriting the message. The next request started for the section removes it.
    errors_[section_] = text;
    connection_->SetLabel(shared::Tr("Could not complete action · try again"));
    if (details_) {
        details_->SetValue(text);
        details_->Show();
    }
    Layout();
    Arrange();
}

// Choosing the open section again does nothing when expanded, but opens the panel when collapsed.
void DeviceControls::SwitchSection(std::string const& name) {
    if (name == section_ && expanded_) return;
    if (list_) {
        // The selection is saved before BuildPage destroys the list. Tools have fixed rows, so an
        // index will do; other lists can change order, so the item's key is kept.
        if (section_ == "Tools") {
            toolSelection_ = list_->GetSelection();
        } else if (auto cached = cache_.find(section_); cached != cache_.end()) {
            const boost::json::object* selected = Selected();
            cached->second.selected_key = selected ? ItemKey(*selected, section_) : std::string();
        }
    }
    if (search_) searchText_ = search_->GetValue();
    // A list read for the old section is cancelled, and Poll then loads the new one. A running
    // change is left to finish and Receive files its outcome; status and identity serve all
    // sections.
    if (busy_ && IsReadAction(pendingAction_) && pendingAction_ != "status" && pendingAction_ != "identity") {
        cancelledForSwitch_ = true;
        control_->Cancel();
    }
    section_ = name;
    BuildPage();
    // Toggle ends with its own RefreshData once expanded, so each branch loads the data one time.
    if (expanded_)
        RefreshData(false);
    else
        Toggle();
}

void DeviceControls::CancelRunning() {
    // The waiting request goes first, so Poll finds nothing to send once the cancelled one
    // returns.
    if (queued_) WipeSecrets(*queued_);
    queued_.reset();
    control_->Cancel();
    connection_->SetLabel(shared::Tr("Cancelling…"));
}

}  // namespace ui
