#pragma once
// What a command group's header needs of the command table: its handlers take `State<T>`
// and the group registers itself with `register_commands(CommandTable&)`.

namespace velkor::bridge {
class CommandTable;
template <class T>
class State;
}  // namespace velkor::bridge
