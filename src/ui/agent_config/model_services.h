#pragma once

// What the agent configuration dialog and the quick model picker use of the
// model catalog and of the local model server, behind two small interfaces
// so that a window can be given other sources (tests, previews).

#include "agents/domain/provider.h"
#include "agents/model/local_model.h"
#include "agents/model/model_catalog.h"

#include <wx/string.h>

#include <functional>
#include <vector>

namespace ui {

// Load status of a provider's list: the catalog's numbering.
enum CatalogStatus : int { kCatalogCached = 0, kCatalogLoading = 1, kCatalogReady = 2, kCatalogUnavailable = 3 };

class ModelCatalogSource {
public:
    virtual ~ModelCatalogSource() = default;
    // The provider's list; the same object for the source's life.
    virtual const std::vector<agents::model::ModelChoice>& Choices(agents::domain::Provider provider) const = 0;
    virtual int GetStatus(agents::domain::Provider provider) const = 0;
    // Asks for a fresh list; the answer comes through the change callback.
    virtual void Refresh(agents::domain::Provider provider) = 0;
    // Called on the GUI thread after every change of a status or a list.
    virtual void SetOnChanged(std::function<void()> callback) = 0;
};

class LocalModelSource {
public:
    virtual ~LocalModelSource() = default;
    virtual void Refresh() = 0;
    virtual void Download(const agents::model::LocalModel& model) = 0;
    virtual void Cancel() = 0;
    virtual bool Installed(const agents::model::LocalModel& model) const = 0;
    virtual bool Busy() const = 0;
    virtual wxString Status() const = 0;
    // Called on the GUI thread whenever Busy() or Status() may have changed.
    virtual void SetOnChanged(std::function<void()> callback) = 0;
};

}  // namespace ui
