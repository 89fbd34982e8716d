/*
 * Fakes for the two model sources that the interface reads. Each works on a State owned by the
 * test, so the test can set lists and flags, read call counts and announce changes after the fake
 * has been handed to a widget. Calls that would start work only add to a counter, and the test
 * decides what happens next.
 */
#pragma once

// Model sources whose lists and states a test sets directly.

#include "ui/agent_config/model_services.h"

#include <array>
#include <map>
#include <set>

namespace testsupport {

class FakeCatalog : public ui::ModelCatalogSource {
public:
    struct State {
        std::array<std::vector<agents::model::ModelChoice>, agents::domain::kProviderCount> lists;
        std::array<int, agents::domain::kProviderCount> status{};
        std::array<int, agents::domain::kProviderCount> refreshes{};
        std::function<void()> on_changed;
        // Without this each status would start at 0. Filling the array makes every provider ready
        // unless a test says otherwise.
        State() { status.fill(ui::kCatalogReady); }
        // Runs the callback directly, so its effects are visible when this returns. Before a
        // callback is set it does nothing.
        void Changed() {
            if (on_changed) on_changed();
        }
    };

    explicit FakeCatalog(State* state) : state_(state) {}
    const std::vector<agents::model::ModelChoice>& Choices(agents::domain::Provider p) const override {
        return state_->lists[static_cast<int>(p)];
    }
    int GetStatus(agents::domain::Provider p) const override { return state_->status[static_cast<int>(p)]; }
    void Refresh(agents::domain::Provider p) override { ++state_->refreshes[static_cast<int>(p)]; }
    void SetOnChanged(std::function<void()> callback) override { state_->on_changed = std::move(callback); }

private:
    // Not owned: the State must outlive the fake and the widget holding it.
    State* state_;
};

class FakeLocalModels : public ui::LocalModelSource {
public:
    struct State {
        bool busy = false;
        wxString status;
        std::set<std::string> installed;  // tags
        int refreshes = 0, downloads = 0, cancels = 0;
        std::function<void()> on_changed;
    };

    explicit FakeLocalModels(State* state) : state_(state) {}
    void Refresh() override { ++state_->refreshes; }
    // Neither busy nor installed changes here. A test that wants a running or finished download
    // sets them and calls on_changed itself.
    void Download(const agents::model::LocalModel&) override { ++state_->downloads; }
    void Cancel() override { ++state_->cancels; }
    bool Installed(const agents::model::LocalModel& model) const override {
        return state_->installed.count(model.tag) != 0;
    }
    bool Busy() const override { return state_->busy; }
    wxString Status() const override { return state_->status; }
    void SetOnChanged(std::function<void()> callback) override { state_->on_changed = std::move(callback); }

private:
    State* state_;
};

}  // namespace testsupport
