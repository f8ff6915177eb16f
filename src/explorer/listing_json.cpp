// A listing's JSON: its value for the small answers, its text written straight from the entries
// for the big ones. Apart from the walk so that the writer is fuzzed alone.
#include <nlohmann/json.hpp>

#include "explorer/explorer.h"

namespace velkor::explorer {

void to_json(Json& j, const FileEntry& e) {
  // Built member by member in their order: a big tree has one such object per entry.
  Json::object_t members;
  members.reserve(6);
  members.emplace_back("name", e.name);
  members.emplace_back("path", e.path);
  members.emplace_back("is_dir", e.is_dir);
  members.emplace_back("size", e.size);
  members.emplace_back("modified", e.modified ? Json(*e.modified) : Json(nullptr));
  if (e.children) {
    Json::array_t list;
    list.reserve(e.children->size());
    for (const auto& c : *e.children) list.emplace_back(c);
    members.emplace_back("children", std::move(list));
  } else {
    members.emplace_back("children", nullptr);
  }
  j = Json(std::move(members));
}

namespace {

void append_entries(std::string& out, const std::vector<FileEntry>& entries);

void append_entry(std::string& out, const FileEntry& e) {
  // The members of to_json above, in its order, with its nulls.
  out += "{\"name\":";
  bridge::append_json_string(out, e.name);
  out += ",\"path\":";
  bridge::append_json_string(out, e.path);
  out += e.is_dir ? ",\"is_dir\":true,\"size\":" : ",\"is_dir\":false,\"size\":";
  bridge::append_json(out, Json(e.size));
  out += ",\"modified\":";
  if (e.modified) bridge::append_json(out, Json(*e.modified));
  else out += "null";
  out += ",\"children\":";
  if (e.children) append_entries(out, *e.children);
  else out += "null";
  out.push_back('}');
}

void append_entries(std::string& out, const std::vector<FileEntry>& entries) {
  out.push_back('[');
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) out.push_back(',');
    append_entry(out, entries[i]);
  }
  out.push_back(']');
}

}  // namespace

bridge::JsonText listing_text(const std::vector<FileEntry>& entries) {
  std::string out;
  append_entries(out, entries);
  return bridge::JsonText(std::move(out));
}

}  // namespace velkor::explorer
