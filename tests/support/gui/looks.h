#pragma once

// The looks screenshots of a window are kept in: the dark and the light
// theme, each in English and in Spanish.

#include <string>

#include "shared/language.h"
#include "shared/theme.h"

namespace testsupport::gui {

struct Look {
    shared::ThemeKind theme;
    shared::Language language;
    const char* name;  // "dark-en", ...: the end of a screenshot's file name
};

inline constexpr Look kLooks[] = {
    {shared::ThemeKind::Dark, shared::Language::English, "dark-en"},
    {shared::ThemeKind::Dark, shared::Language::Spanish, "dark-es"},
    {shared::ThemeKind::CatppuccinLatte, shared::Language::English, "light-en"},
    {shared::ThemeKind::CatppuccinLatte, shared::Language::Spanish, "light-es"},
};

// Windows made while it lives take `look`'s theme and language; the ones in
// force before come back when it ends.
class LookScope {
public:
    explicit LookScope(const Look& look) : theme_(shared::currentTheme), language_(shared::GetLanguage()) {
        shared::currentTheme = shared::Theme::ForKind(look.theme);
        shared::SetLanguage(look.language);
    }
    ~LookScope() {
        shared::currentTheme = theme_;
        shared::SetLanguage(language_);
    }
    LookScope(const LookScope&) = delete;
    LookScope& operator=(const LookScope&) = delete;

private:
    shared::Theme theme_;
    shared::Language language_;
};

}  // namespace testsupport::gui
