/*
 * Checks how the quick model picker loads, changes and saves a provider and a model for each
 * provider. A test writes a settings file, builds a picker over a fake catalog, acts on it and
 * reads the saved file back. The order matters, because the picker takes its path and settings
 * when it is made. The last test concerns the provider button alone and checks which paint handler
 * is bound to it.
 */
#include "shared/settings_file.h"
#include "support/gui/gui_test.h"
#include "support/temp_dir.h"
#include "ui/agent_config/fake_sources.h"
#include "ui/agent_config/quick_model_picker.h"
#include "ui/form_controls.h"

#include <wx/frame.h>

#include <gtest/gtest.h>

namespace {

using namespace testsupport::gui;
using agents::domain::Provider;
using testsupport::FakeCatalog;
using ui::QuickModelPicker;

class PickerTest : public ::testing::Test {
protected:
    void SetUp() override {
        frame_ = new wxFrame(nullptr, wxID_ANY, "picker");
        catalog_.lists[static_cast<int>(Provider::openai)] = {{"gpt-5", "GPT-5", ""}, {"gpt-5-mini", "GPT-5 mini", ""}};
        catalog_.lists[static_cast<int>(Provider::anthropic)] = {{"claude-opus-4", "Opus", ""}};
        path_ = (dir_ / "settings.ini").string();
    }
    // Plain delete acts at once, while Destroy on a top-level window waits for idle time, when
    // catalog_ could already be gone.
    void TearDown() override { delete frame_; }  // before the catalog state goes

    // The frame owns the picker, and the picker owns the fake, which points to catalog_. Tests
    // change catalog_ directly to act on a live picker.
    QuickModelPicker* Make(bool withChoice) {
        return new QuickModelPicker(frame_, path_, withChoice, std::make_unique<FakeCatalog>(&catalog_));
    }
    void WriteSettings(const std::string& text) { testsupport::WriteFile(dir_ / "settings.ini", text); }
    wxString Read(const wxString& key) {
        auto config = shared::OpenSettings(path_);
        // The default tells a key that is absent from one saved with an empty value, which several
        // checks expect.
        return config->Read(key, "<missing>");
    }
    std::vector<wxString> Items(QuickModelPicker* picker) {
        std::vector<wxString> items;
        for (unsigned i = 0; i < picker->ModelChoice()->GetCount(); ++i) items.push_back(picker->ModelChoice()->GetString(i));
        return items;
    }

    testsupport::TempDir dir_;
    std::string path_;
    wxFrame* frame_ = nullptr;
    FakeCatalog::State catalog_;
};

TEST_F(PickerTest, ProviderFallsBackToOpenAIAndSavesItsId) {
    WriteSettings("[QuickThought]\nProvider=OpenAI\n");
    QuickModelPicker* picker = Make(true);
    EXPECT_EQ(picker->SelectedProvider(), Provider::openai);
    EXPECT_EQ(picker->ProviderButton()->GetName(), "quick-thought-provider");
    EXPECT_EQ(picker->ModelChoice()->GetName(), "quick-thought-model");
    EXPECT_EQ(picker->ProviderButton()->GetToolTipText(), wxString::FromUTF8("Quick idea provider: OpenAI · Choose provider"));
    // Index 0 is OpenAI. Building a picker with a model choice asks once for the selected
    // provider's list.
    EXPECT_EQ(catalog_.refreshes[0], 1);
    ASSERT_TRUE(picker->Save());
    EXPECT_EQ(Read("QuickThought/Provider"), "openai");
}

TEST_F(PickerTest, OldSingleModelKeyAndRememberedModelsInTheChoice) {
    // Anthropic's model stands under the single Model key and has no entry in the Models group,
    // while pi has one. Both must end up as remembered models.
    WriteSettings("[QuickThought]\nProvider=anthropic\nModel=Claude-Opus-4\n[QuickThought/Models]\npi=pi-large\n");
    QuickModelPicker* picker = Make(true);
    EXPECT_EQ(picker->SelectedProvider(), Provider::anthropic);
    // Differs only in case from a listed id: the listed id is selected.
    EXPECT_EQ(Items(picker), (std::vector<wxString>{"Provider default", "claude-opus-4"}));
    EXPECT_EQ(picker->SelectedModel(), "claude-opus-4");
    EXPECT_EQ(picker->RememberedModel(0), "");
    EXPECT_EQ(picker->RememberedModel(5), "pi-large");

    // A model the catalog does not list is appended and selected.
    picker->SelectProvider(5);
    // The catalog has no list for pi at this point, so the remembered model is the only entry
    // after the default.
    EXPECT_EQ(Items(picker), (std::vector<wxString>{"Provider default", "pi-large"}));
    EXPECT_EQ(picker->SelectedModel(), "pi-large");
    // Leaving Anthropic keeps its model in memory, in the spelling of the catalog and not that of
    // the file.
    EXPECT_EQ(picker->RememberedModel(1), "claude-opus-4");
    EXPECT_EQ(catalog_.refreshes[static_cast<int>(Provider::pi)], 1);

    // Choosing the selected provider again changes nothing.
    picker->SelectProvider(5);
    // Index 6 does not take the selection away from pi, as the checks of pi's list and of the
    // saved provider below show.
    picker->SelectProvider(6);
    EXPECT_EQ(catalog_.refreshes[static_cast<int>(Provider::pi)], 1);

    // Catalog changes refill the list and keep the selection.
    catalog_.lists[static_cast<int>(Provider::pi)] = {{"pi-small", "Small", ""}, {"pi-large", "Large", ""}};
    // The fake calls the picker directly, so the list is already refilled on the next line. The
    // selection is kept by id: "pi-large" moves from second to third place and stays selected.
    catalog_.Changed();
    EXPECT_EQ(Items(picker), (std::vector<wxString>{"Provider default", "pi-small", "pi-large"}));
    EXPECT_EQ(picker->SelectedModel(), "pi-large");

    picker->ModelChoice()->Choose(0);  // Provider default
    ASSERT_TRUE(picker->Save());
    EXPECT_EQ(Read("QuickThought/Provider"), "pi");
    // The default is saved as an empty string, both here and under pi's own key, so the old
    // "pi-large" does not come back on the next load.
    EXPECT_EQ(Read("QuickThought/Model"), "");
    EXPECT_EQ(Read("QuickThought/Models/pi"), "");
    EXPECT_EQ(Read("QuickThought/Models/anthropic"), "claude-opus-4");
    // OpenAI was not selected in this test, yet its key is written, empty rather than missing.
    EXPECT_EQ(Read("QuickThought/Models/openai"), "");
    EXPECT_EQ(picker->RememberedModel(5), "pi-large");  // saving changes nothing in memory
}

TEST_F(PickerTest, WithoutModelChoiceSavesRememberedModelsTrimmed) {
    WriteSettings("[QuickThought]\nProvider=copilot\n[QuickThought/Models]\ncopilot=  gpt-5  \nmeta=muse-spark-1.3\n");
    QuickModelPicker* picker = Make(false);
    EXPECT_EQ(picker->ModelChoice(), nullptr);
    EXPECT_EQ(catalog_.refreshes[static_cast<int>(Provider::copilot)], 0);  // no listings without a choice
    // With no choice control to read, the model comes from the remembered entry, without the
    // spaces around it in the file.
    EXPECT_EQ(picker->SelectedModel(), "gpt-5");
    ASSERT_TRUE(picker->Save());
    EXPECT_EQ(Read("QuickThought/Model"), "gpt-5");
    EXPECT_EQ(Read("QuickThought/Models/copilot"), "gpt-5");
    // Saving also writes back the model of a provider that was not selected, so it is not lost.
    EXPECT_EQ(Read("QuickThought/Models/meta"), "muse-spark-1.3");
}

TEST_F(PickerTest, SaveIntoAFolderThatCannotBeMadeFails) {
    testsupport::WriteFile(dir_ / "blocker", "a file where a folder should be");
    // A path cannot go through a regular file, so creating "sub" fails whatever rights the user
    // has. path_ must change before Make, which passes it on.
    path_ = (dir_ / "blocker/sub/settings.ini").string();
    QuickModelPicker* picker = Make(true);
    EXPECT_FALSE(picker->Save());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "blocker/sub"));
}

}  // namespace

namespace {

// Names the base's painter the way only a derived class may.
struct BasePainter : ui::ModernButton {
    // Access to a protected member is checked against the class that names it, so it must be named
    // through BasePainter. The pointer still refers to the base's own method, which lets Unbind
    // match it.
    static auto Method() { return &BasePainter::OnPaint; }
};

// The provider button paints its icon alone: the button face painter of its
// base is no longer bound, so nothing paints beneath or over the icon.
TEST_F(PickerTest, ProviderButtonDropsTheBasePainter) {
    auto* button = new ui::QuickProviderButton(frame_);
    // Unbind returns false when no binding has the same event, method and handler object, so false
    // here means that the base painter is not bound.
    EXPECT_FALSE(button->Unbind(wxEVT_PAINT, BasePainter::Method(), static_cast<ui::ModernButton*>(button)));
    // The same call does unbind it from a plain button.
    auto* plain = new ui::ModernButton(frame_, "plain", ui::ModernButton::Style::Secondary, -1);
    EXPECT_TRUE(plain->Unbind(wxEVT_PAINT, BasePainter::Method(), static_cast<ui::ModernButton*>(plain)));
}

}  // namespace
