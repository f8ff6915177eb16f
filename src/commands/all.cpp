// Every command group registers its own commands; a name no group registers is not found.
#include "commands/db.h"
#include "lib/application.h"

namespace velkor {

void register_all_commands(bridge::CommandTable& table) {
  commands::db::register_commands(table);
}

}  // namespace velkor
