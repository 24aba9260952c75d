/*
 * Checks what is read about the machine: its id, the id of the current boot, the system's name,
 * the processor model and the memory size. The parsers get fixed text, so their results do not
 * depend on the host. The boot id, memory and processor calls run against the real system, so only
 * the form or presence of their answers is tested.
 */
#include "platform/system_facts.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace qrv::platform {
namespace {

TEST(ParseMachineId, TakesTheFirstLine) {
    struct Case {
        std::string_view text;
        std::optional<std::string> id;
    };
    // Blanks and empty lines around the id are dropped before the first line is taken, letters
    // become upper case and hyphens stay. A space or brace inside makes the whole text unusable.
    const Case cases[] = {
        {"3d1219c7c4c5404aaa1f6d2a48adfda4\n", "3D1219C7C4C5404AAA1F6D2A48ADFDA4"},
        {"  \n\t3D1219C7-c4c5-404a\r\n", "3D1219C7-C4C5-404A"},
        {"abcdef12", "ABCDEF12"},
        {"abcdef1\n", std::nullopt},                          // fewer than 8 characters
        {"3d1219c7c4c5404aaa1f6d2a48adfdaz\n", std::nullopt},  // not hex
        {"3d1219c7 c4c5404a\n", std::nullopt},
        {"{3d1219c7c4c5404a}\n", std::nullopt},
        {"uninitialized\n", std::nullopt},
        {"", std::nullopt},
        {"\n\n", std::nullopt},
        {"xyz\n3d1219c7c4c5404aaa1f6d2a48adfda4\n", std::nullopt},  // only the first line counts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_machine_id(c.text), c.id);
    }
}

TEST(ReadMachineId, FirstUsableCandidateWins) {
    test::TempDir temp;
    test::write_text(temp / "empty", "\n");
    test::write_text(temp / "dbus", "0123456789abcdef0123456789abcdef\n");
    // A missing file and one with only a newline are both passed over, so the third path gives the
    // id.
    auto id = read_machine_id({temp / "missing", temp / "empty", temp / "dbus"});
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, "0123456789ABCDEF0123456789ABCDEF");
    auto none = read_machine_id({temp / "missing", temp / "empty"});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "no machine id");
}

TEST(BootId, SameForTheWholeStart) {
    const auto id = boot_id();
    ASSERT_TRUE(id);
    // The text form of a UUID: 32 hex digits and 4 hyphens.
    EXPECT_EQ(id->size(), 36u);
    EXPECT_EQ(boot_id(), id);
}

TEST(ParseOsRelease, PrettyName) {
    struct Case {
        std::string_view text;
        std::optional<std::string> name;
    };
    // Quotes and escapes follow shell rules: within double quotes \" and \$ lose their backslash,
    // while \n stays as two characters. An empty name counts as none, and the key must match in
    // full, so PRETTY_NAME_EXTRA is no match.
    const Case cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME='Fedora Linux 40 (Workstation Edition)'\n", "Fedora Linux 40 (Workstation Edition)"},
        {"PRETTY_NAME=Arch\\ Linux\n", "Arch Linux"},
        {"PRETTY_NAME=\"Say \\\"hi\\\" \\$HOME \\n\"\n", "Say \"hi\" $HOME \\n"},
        {"# PRETTY_NAME=\"commented\"\nNAME=x\n", std::nullopt},
        {"PRETTY_NAME=\"\"\n", std::nullopt},
        {"PRETTY_NAME_EXTRA=\"no\"\n", std::nullopt},
        {"ID=alpine\r\nPRETTY_NAME=\"Alpine Linux v3.19\"\r\n", "Alpine Linux v3.19"},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_os_release_pretty_name(c.text), c.name);
    }
}

TEST(ParseCpuinfo, ModelNameOfTheFirstProcessor) {
    struct Case {
        std::string_view text;
        std::string_view name;
    };
    // The "model" line comes before "model name" and must not be taken for it. Blanks around the
    // value go, but the double space inside the Ryzen name stays. No model gives an empty string,
    // not nullopt.
    const Case cases[] = {
        {"processor\t: 0\nvendor_id\t: GenuineIntel\nmodel\t\t: 85\n"
         "model name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\nstepping\t: 7\n\n"
         "processor\t: 1\nmodel name\t: Other\n",
         "Intel(R) Xeon(R) CPU @ 2.20GHz"},
        {"model name : AMD Ryzen 7 7840U w/ Radeon  780M Graphics  \n", "AMD Ryzen 7 7840U w/ Radeon  780M Graphics"},
        {"processor\t: 0\nBogoMIPS\t: 48.00\nCPU implementer\t: 0x41\n", ""},  // arm64 has none
        {"model\t\t: 85\n", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_cpuinfo_model_name(c.text), c.name);
    }
}

TEST(SystemFacts, ThisMachine) {
    EXPECT_TRUE(total_memory_bytes().has_value());
    // The fallback of 0 makes a missing value fail this check instead of throwing.
    EXPECT_GT(total_memory_bytes().value_or(0), 0u);
    (void)cpu_model_name();  // may be empty on some processors; must not fail
}

}  // namespace
}  // namespace qrv::platform
