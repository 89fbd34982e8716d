/*
 * Both classes forward requests to the service they own and drive it with a timer. A request that
 * leaves work pending starts the timer; each tick polls the service, then decides whether the
 * timer goes on. Results reach the window through the service's on_changed, which SetOnChanged
 * replaces. Calls that start work must therefore be followed by the matching poll check, or
 * nothing would fetch their answers.
 */
#include "ui/agent_config/model_service_sources.h"

#include "agents/application/model_query_process.h"

namespace ui {
namespace {

constexpr int kPollMs = 30;

}  // namespace

CatalogServiceSource::CatalogServiceSource(agents::application::ModelCatalogService::Options options)
    : service_(std::move(options)), timer_(this) {
    // Binding to the timer's own id keeps events of other timers out of OnTimer.
    Bind(wxEVT_TIMER, &CatalogServiceSource::OnTimer, this, timer_.GetId());
}

// The service is destroyed after this body, so its callback is cleared first and cannot reach a
// window during teardown.
CatalogServiceSource::~CatalogServiceSource() {
    timer_.Stop();
    service_.on_changed = nullptr;
}

const std::vector<agents::model::ModelChoice>& CatalogServiceSource::Choices(agents::domain::Provider provider) const {
    return service_.Choices(provider);
}

int CatalogServiceSource::GetStatus(agents::domain::Provider provider) const { return service_.GetStatus(provider); }

void CatalogServiceSource::Refresh(agents::domain::Provider provider) {
    service_.Refresh(provider);
    PollWhileQuerying();
}

void CatalogServiceSource::SetOnChanged(std::function<void()> callback) { service_.on_changed = std::move(callback); }

// Can be called at any time. The IsRunning test matters because starting a running timer again
// would restart its interval, and frequent requests could then hold off the next tick.
void CatalogServiceSource::PollWhileQuerying() {
    if (service_.Querying() && !timer_.IsRunning()) timer_.Start(kPollMs);
    else if (!service_.Querying() && timer_.IsRunning()) timer_.Stop();
}

void CatalogServiceSource::OnTimer(wxTimerEvent&) {
    service_.Poll();
    PollWhileQuerying();
}

LocalModelServiceSource::LocalModelServiceSource(const std::string& baseUrl) : service_(baseUrl), timer_(this) {
    Bind(wxEVT_TIMER, &LocalModelServiceSource::OnTimer, this, timer_.GetId());
}

LocalModelServiceSource::~LocalModelServiceSource() {
    timer_.Stop();
    service_.on_changed = nullptr;
}

void LocalModelServiceSource::Refresh() {
    service_.Refresh();
    PollWhileBusy();
}

void LocalModelServiceSource::Download(const agents::model::LocalModel& model) {
    service_.Download(model);
    PollWhileBusy();
}

// Leaves the timer alone: a running one keeps polling until the service is neither busy nor has
// queued calls.
void LocalModelServiceSource::Cancel() { service_.Cancel(); }

bool LocalModelServiceSource::Installed(const agents::model::LocalModel& model) const {
    return service_.Installed(model);
}

bool LocalModelServiceSource::Busy() const { return service_.busy; }

wxString LocalModelServiceSource::Status() const { return wxString::FromUTF8(service_.status); }

void LocalModelServiceSource::SetOnChanged(std::function<void()> callback) {
    service_.on_changed = std::move(callback);
}

// Queued calls count as work even when busy is already false, since their answers still need a
// Poll to be taken in.
void LocalModelServiceSource::PollWhileBusy() {
    const bool work = service_.busy || service_.QueuedCalls() > 0;
    if (work && !timer_.IsRunning()) timer_.Start(kPollMs);
    else if (!work && timer_.IsRunning()) timer_.Stop();
}

void LocalModelServiceSource::OnTimer(wxTimerEvent&) {
    // The list of installed models can arrive after the final status (a
    // status call already on its way carries the last text), and its update
    // reports nothing itself: report it, so the window never keeps showing a
    // verified download as missing.
    const std::map<std::string, std::string> before = service_.installed();
    service_.Poll();
    // Compares with a copy taken before Poll, so a change made in place is noticed. The callback
    // is tested because calling an empty std::function throws.
    if (service_.installed() != before && service_.on_changed) service_.on_changed();
    PollWhileBusy();
}

}  // namespace ui
