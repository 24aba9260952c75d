#pragma once
// Fills the command table with every body that exists. Each role adds one call here
// (register_<role>_commands); names without a body keep answering "not available yet".

namespace qrv::shell {

class CommandTable;

// Bodies that need no GTK. The desktop program adds its own (dialogs, menu) after this.
void register_commands(CommandTable& table);

}  // namespace qrv::shell
