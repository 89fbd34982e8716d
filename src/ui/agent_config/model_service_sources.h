#pragma once

// The model catalog service and the local model service as the windows use
// them: each owns its service and polls it from a 30 ms timer on the GUI
// thread while it has work in flight.

#include "agents/application/local_model_service.h"
#include "agents/application/model_catalog_service.h"
#include "ui/agent_config/model_services.h"

#include <wx/event.h>
#include <wx/timer.h>

namespace ui {

class CatalogServiceSource : public ModelCatalogSource, public wxEvtHandler {
public:
    explicit CatalogServiceSource(agents::application::ModelCatalogService::Options options);
    ~CatalogServiceSource() override;

    const std::vector<agents::model::ModelChoice>& Choices(agents::domain::Provider provider) const override;
    int GetStatus(agents::domain::Provider provider) const override;
    void Refresh(agents::domain::Provider provider) override;
    void SetOnChanged(std::function<void()> callback) override;

    agents::application::ModelCatalogService& Service() { return service_; }
    bool Polling() const { return timer_.IsRunning(); }

private:
    void OnTimer(wxTimerEvent& event);
    void PollWhileQuerying();

    agents::application::ModelCatalogService service_;
    wxTimer timer_;
};

class LocalModelServiceSource : public LocalModelSource, public wxEvtHandler {
public:
    explicit LocalModelServiceSource(const std::string& baseUrl);
    ~LocalModelServiceSource() override;

    void Refresh() override;
    void Download(const agents::model::LocalModel& model) override;
    void Cancel() override;
    bool Installed(const agents::model::LocalModel& model) const override;
    bool Busy() const override;
    wxString Status() const override;
    void SetOnChanged(std::function<void()> callback) override;

    agents::application::LocalModelService& Service() { return service_; }

private:
    void OnTimer(wxTimerEvent& event);
    void PollWhileBusy();

    agents::application::LocalModelService service_;
    wxTimer timer_;
};

}  // namespace ui
