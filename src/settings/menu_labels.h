#pragma once
// The native menu's labels in the five languages besides English (English is the menu
// builder's own text). Data only: one row per menu key.

#include <span>
#include <string_view>

namespace qrv::settings {

struct MenuLabelRow {
    std::string_view key;
    std::string_view de;
    std::string_view ja;
    std::string_view zh;
    std::string_view ko;
    std::string_view es;
};

// All rows, in menu order; keys are unique.
[[nodiscard]] std::span<const MenuLabelRow> menu_label_table();

}  // namespace qrv::settings
