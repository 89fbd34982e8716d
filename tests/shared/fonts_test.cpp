/*
 * Checks how stored font preferences turn into installed faces and sizes, and how these drive the
 * fonts that the makers return. Most tests write an ini text, load it into the process-wide
 * preferences, then read those back or build fonts from them. Loading replaces bad values with
 * usable ones, while setting refuses them and changes nothing. Because the preferences outlive a
 * test, the fixture saves them first and puts them back at the end.
 */
#include "shared/fonts.h"
#include "shared/phosphor.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

using shared::FontPreferences;

// Font files come from the built resources folder, registered once per
// process by the first font call.
class FontsTest : public ::testing::Test {
protected:
    // The variable must be in place before InitializeFonts, since a later change would miss the
    // one registration. The preferences are saved last, once the shipped faces are there to
    // resolve against.
    void SetUp() override {
        setenv("BRISQUEL_RESOURCES_DIR", (testsupport::BinDir() / "resources").c_str(), 1);
        shared::InitializeFonts();
        saved_ = shared::GetFontPreferences();
    }
    // Restoring goes through the same validation the tests exercise, so the saved value must
    // itself be acceptable. The assertion reports a state that could not be put back.
    void TearDown() override {
        ASSERT_TRUE(shared::SetFontPreferences(saved_));
        unsetenv("BRISQUEL_RESOURCES_DIR");
    }
    // Overwrites the same s.ini on each call, so a text has to be loaded before the next one is
    // asked for. The file lies in dir_, which lives as long as the fixture, so the returned path
    // stays usable through the test.
    wxString Settings(const std::string& text) {
        testsupport::WriteFile(dir_ / "s.ini", text);
        return wxString::FromUTF8((dir_ / "s.ini").string());
    }
    FontPreferences saved_;
    testsupport::TempDir dir_;
};

TEST_F(FontsTest, DefaultsResolveToTheShippedFaces) {
    shared::LoadFontPreferences(Settings(""));
    FontPreferences p = shared::GetFontPreferences();
    EXPECT_EQ(p.interfaceFace, "Instrument Sans");
    // "Monaco" is not installed here: the fixed-width chain gives JetBrains Mono.
    EXPECT_EQ(p.terminalFace, "JetBrains Mono");
    EXPECT_EQ(p.interfaceSize, 16);
    EXPECT_EQ(p.terminalSize, 13);
    EXPECT_EQ(shared::ResolveFixedWidthFace("Google Sans Code"), "Google Sans Code");
}

TEST_F(FontsTest, ResolvedDefaultsAreAcceptedAsPreferences) {
    // DefaultFontPreferences gives names that have already been through the fallback chain, so
    // they pass validation. A default-constructed FontPreferences holds the raw name and is
    // refused below.
    FontPreferences defaults = shared::DefaultFontPreferences();
    EXPECT_EQ(defaults.interfaceFace, "Instrument Sans");
    EXPECT_EQ(defaults.terminalFace, "JetBrains Mono");
    EXPECT_EQ(defaults.interfaceSize, 16);
    EXPECT_EQ(defaults.terminalSize, 13);
    EXPECT_TRUE(shared::SetFontPreferences(defaults));
    FontPreferences literal;  // "Monaco" is not installed here
    EXPECT_FALSE(shared::SetFontPreferences(literal));
}

TEST_F(FontsTest, SizeArithmeticAndScale) {
    shared::LoadFontPreferences(Settings(""));
    wxFont body = shared::MakeUIFont(11, wxFONTWEIGHT_NORMAL, false);
    EXPECT_EQ(body.GetFaceName(), "Instrument Sans");
    EXPECT_DOUBLE_EQ(body.GetFractionalPointSize(), 16 * shared::kToolkitPointScale);
    // The nominal 11 comes out as 16 for the fixed-width face too. MakeUIFont therefore follows
    // the interface size even when it picks the terminal face; the terminal size would have given
    // 13.
    wxFont mono = shared::MakeUIFont(11, wxFONTWEIGHT_NORMAL, true);
    EXPECT_EQ(mono.GetFaceName(), "JetBrains Mono");
    EXPECT_DOUBLE_EQ(mono.GetFractionalPointSize(), 16 * shared::kToolkitPointScale);
    EXPECT_DOUBLE_EQ(shared::MakeTerminalFont(13, wxFONTWEIGHT_NORMAL).GetFractionalPointSize(),
                     13 * shared::kToolkitPointScale);

    shared::LoadFontPreferences(Settings("[Fonts]\nInterfaceSize=12\nTerminalSize=32\n"));
    // With the interface size at 12, a nominal 9 becomes 10, so a smaller text role stays below
    // the preferred size instead of being raised to it. The terminal's nominal 13 becomes exactly
    // the stored 32.
    wxFont small = shared::MakeUIFont(9, wxFONTWEIGHT_BOLD, false);
    EXPECT_EQ(shared::UIFontDesignSize(9), 10);
    EXPECT_DOUBLE_EQ(small.GetFractionalPointSize(), 10 * shared::kToolkitPointScale);
    EXPECT_EQ(small.GetWeight(), wxFONTWEIGHT_BOLD);
    EXPECT_EQ(shared::TerminalFontDesignSize(13), 32);
    // The editor ignores the preferences.
    EXPECT_EQ(shared::EditorFontDesignSize(10), 13);
    // The nominal 10 still gives 13 although the loaded preferences say 12 and 32.
    wxFont editor = shared::MakeEditorFont(10, wxFONTWEIGHT_NORMAL);
    EXPECT_DOUBLE_EQ(editor.GetFractionalPointSize(), 13 * shared::kToolkitPointScale);
    EXPECT_EQ(editor.GetFaceName(), "Google Sans Code");
}

TEST_F(FontsTest, StoredValuesOutOfRangeFallBack) {
    // The accepted ranges are 12 to 20 for the interface and 10 to 32 for the terminal, ends
    // included. The first two rows lie one step outside and give the defaults 16 and 13, as does
    // text that is no number. The last two rows sit on the limits and are kept.
    struct Case {
        const char* interfaceSize;
        const char* terminalSize;
        int expectInterface;
        int expectTerminal;
    } cases[] = {{"11", "9", 16, 13}, {"21", "33", 16, 13}, {"abc", "", 16, 13},
                 {"12", "10", 12, 10}, {"20", "32", 20, 32}};
    for (const Case& c : cases) {
        shared::LoadFontPreferences(Settings(std::string("[Fonts]\nInterfaceSize=") + c.interfaceSize +
                                             "\nTerminalSize=" + c.terminalSize + "\n"));
        EXPECT_EQ(shared::GetFontPreferences().interfaceSize, c.expectInterface) << c.interfaceSize;
        EXPECT_EQ(shared::GetFontPreferences().terminalSize, c.expectTerminal) << c.terminalSize;
    }
}

TEST_F(FontsTest, StoredFacesAndTheirFallbacks) {
    // A fixed-width face in any case is kept as stored.
    shared::LoadFontPreferences(Settings("[Fonts]\nTerminal=jetbrains mono\n"));
    EXPECT_EQ(shared::GetFontPreferences().terminalFace, "jetbrains mono");
    // A proportional face is not a terminal face: the default's resolution.
    shared::LoadFontPreferences(Settings("[Fonts]\nTerminal=Instrument Sans\n"));
    // Comparing with the resolver's own answer ties the fallback to the default chain, whichever
    // face that yields on the machine.
    EXPECT_EQ(shared::GetFontPreferences().terminalFace, shared::ResolveFixedWidthFace("Monaco"));
    // An interface face that is not installed falls back along the chain.
    shared::LoadFontPreferences(Settings("[Fonts]\nInterface=No Such Face 42\n"));
    EXPECT_EQ(shared::GetFontPreferences().interfaceFace, "Instrument Sans");
    // A face outside the default choice is kept when it is installed, which shows that the
    // fallback above came from the missing face alone.
    shared::LoadFontPreferences(Settings("[Fonts]\nInterface=Google Sans\n"));
    EXPECT_EQ(shared::GetFontPreferences().interfaceFace, "Google Sans");
    // With no chain member installed the toolkit's own family face is used.
    wxString swiss = shared::ResolveInterfaceFace("");
    EXPECT_FALSE(swiss.empty());
}

// Where loading would fall back, setting must return false and leave the active preferences as
// they were.
TEST_F(FontsTest, SetRejectsInvalidPreferences) {
    FontPreferences good = shared::GetFontPreferences();
    struct Case {
        const char* what;
        std::function<void(FontPreferences&)> change;
    } cases[] = {
        {"interface size 21", [](FontPreferences& p) { p.interfaceSize = 21; }},
        {"interface size 11", [](FontPreferences& p) { p.interfaceSize = 11; }},
        {"terminal size 33", [](FontPreferences& p) { p.terminalSize = 33; }},
        {"empty terminal face", [](FontPreferences& p) { p.terminalFace = ""; }},
        {"empty interface face", [](FontPreferences& p) { p.interfaceFace = ""; }},
        {"unknown interface face", [](FontPreferences& p) { p.interfaceFace = "No Such Face 42"; }},
        {"proportional terminal face", [](FontPreferences& p) { p.terminalFace = "Instrument Sans"; }},
    };
    for (const Case& c : cases) {
        // Starting again from a copy of good means a refusal can only come from the one field the
        // case changes.
        FontPreferences bad = good;
        c.change(bad);
        EXPECT_FALSE(shared::SetFontPreferences(bad)) << c.what;
        // A refused set must not be applied in part, so one size and one face are compared with
        // the values from before the loop.
        EXPECT_EQ(shared::GetFontPreferences().interfaceSize, good.interfaceSize);
        EXPECT_EQ(shared::GetFontPreferences().terminalFace, good.terminalFace);
    }
    FontPreferences changed = good;
    // Face names match without regard to case, and the spelling passed in is what is stored. The
    // size 20 is the upper limit, so it is still accepted.
    changed.terminalFace = "dejavu sans mono";
    changed.interfaceSize = 20;
    EXPECT_TRUE(shared::SetFontPreferences(changed));
    EXPECT_EQ(shared::GetFontPreferences().terminalFace, "dejavu sans mono");
}

TEST_F(FontsTest, FaceListsAreSortedAndNeverOfferTheIconFont) {
    // The icon font is loaded before the refresh, so it has had its chance to appear when the
    // lists are rebuilt. Without that step its absence would prove little.
    shared::phosphor::Load();
    shared::RefreshAvailableFontFaces();
    for (bool fixedOnly : {false, true}) {
        auto faces = shared::AvailableFontFaces(fixedOnly);
        ASSERT_FALSE(faces.empty());
        // The order is that of wxString::Cmp, which is case-sensitive: capitals sort before small
        // letters. A list sorted without regard to case could fail here.
        EXPECT_TRUE(std::is_sorted(faces.begin(), faces.end(),
                                   [](const wxString& a, const wxString& b) { return a.Cmp(b) < 0; }));
        EXPECT_EQ(std::count(faces.begin(), faces.end(), wxString("Phosphor")), 0);
    }
    // The fixed-width list has to hold a known monospaced face and leave out a known proportional
    // one, so neither an unfiltered list nor a wrongly filtered one passes.
    auto fixed = shared::AvailableFontFaces(true);
    EXPECT_NE(std::find(fixed.begin(), fixed.end(), wxString("JetBrains Mono")), fixed.end());
    EXPECT_EQ(std::find(fixed.begin(), fixed.end(), wxString("Instrument Sans")), fixed.end());
}

TEST_F(FontsTest, MakersShareCachedFonts) {
    wxFont a = shared::MakeUIFont(11, wxFONTWEIGHT_NORMAL, false);
    wxFont b = shared::MakeUIFont(11, wxFONTWEIGHT_NORMAL, false);
    // A wxFont is a counted reference to shared data. Two fonts built separately would have equal
    // attributes but different data pointers, so equal pointers show that the second call reused
    // the first font. The bold font must differ, so weight takes part in the lookup.
    EXPECT_EQ(a.GetRefData(), b.GetRefData());
    wxFont c = shared::MakeUIFont(11, wxFONTWEIGHT_BOLD, false);
    EXPECT_NE(a.GetRefData(), c.GetRefData());
}

}  // namespace
