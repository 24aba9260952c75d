/*
 * Checks how a set of locale variables turns into an ordered list of language tags: the entries of
 * the colon-separated list come first, then the one locale in force.
 */
#include "platform/ui_locale.h"

#include <gtest/gtest.h>

namespace qrv::platform {
namespace {

TEST(UiLanguagesFrom, LanguageListThenTheLocaleInForce) {
    using Tags = std::vector<std::string>;
    struct Case {
        std::string_view name;
        LocaleEnvironment environment;
        Tags tags;
    };
    // Fields left out of a row keep their defaults, so a row sets just the variables it is about.
    // The locale in force is chosen before filtering: with lc_all "POSIX" and lang "de_DE" the
    // choice is POSIX, which is then skipped, and the result is empty rather than de_DE.
    const Case cases[] = {
        {"nothing set", {}, {}},
        {"LANG only", {.lang = "de_DE.UTF-8"}, {"de_DE.UTF-8"}},
        {"LANGUAGE list first", {.language = "ja_JP:en_US::fr", .lang = "de_DE.UTF-8"},
         {"ja_JP", "en_US", "fr", "de_DE.UTF-8"}},
        {"LC_ALL beats LC_MESSAGES and LANG", {.lc_all = "ko_KR.UTF-8", .lc_messages = "es_ES", .lang = "de_DE"},
         {"ko_KR.UTF-8"}},
        {"LC_MESSAGES beats LANG", {.lc_messages = "es_ES", .lang = "de_DE"}, {"es_ES"}},
        {"empty LC_ALL is not set", {.lc_all = "", .lang = "zh_CN.UTF-8"}, {"zh_CN.UTF-8"}},
        {"C and POSIX are skipped", {.language = "C:POSIX:C.UTF-8:ko", .lang = "C.UTF-8"}, {"ko"}},
        {"C locale in force hides LANG", {.lc_all = "POSIX", .lang = "de_DE"}, Tags{}},
        {"invalid UTF-8 dropped", {.language = "\xFF\xFE:ja", .lang = "de\xC3"}, {"ja"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ui_languages_from(c.environment), c.tags);
    }
}

}  // namespace
}  // namespace qrv::platform
