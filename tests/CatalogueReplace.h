// Helpers for the tests of the catalogue's reload: catalogues with given
// titles, a data file replaced the way an exporter replaces it, and the
// record count and file time that a search answer carries.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <pugixml.hpp>

namespace reload_test {

// A catalogue whose programmes have these titles, with ids from 1.
inline std::string CatalogueOf(const std::vector<std::string>& titles) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ClickView>\n";
  for (std::size_t i = 0; i < titles.size(); ++i) {
    text += "  <Programme><ID>" + std::to_string(i + 1) + "</ID><Title>" + titles[i] +
            "</Title><Description>About " + titles[i] +
            ".</Description><Subject>Science</Subject></Programme>\n";
  }
  return text + "</ClickView>\n";
}

// Writes text beside name and renames it over name, so that a reader never
// sees half of it, and gives the new file the modification time `time`.
inline void ReplaceFile(const std::string& name, const std::string& text,
                        std::filesystem::file_time_type time) {
  const std::string temp = name + ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::filesystem::last_write_time(temp, time);
  std::filesystem::rename(temp, name);
}

// The root's "count" and "dt" of a search answer.
struct Answer {
  int count = -1;
  std::string dt;
  bool operator==(const Answer&) const = default;
};

// The answer's count and dt; nothing when the body is not a whole result
// document whose count matches its resources.
inline std::optional<Answer> ReadAnswer(const std::string& body) {
  pugi::xml_document doc;
  if (!doc.load_string(body.c_str())) return std::nullopt;
  const pugi::xml_node root = doc.child("root");
  if (!root || !root.attribute("count") || !root.attribute("dt")) return std::nullopt;
  Answer answer{root.attribute("count").as_int(-1), root.attribute("dt").value()};
  int resources = 0;
  for (pugi::xml_node r = root.child("resource"); r; r = r.next_sibling("resource")) ++resources;
  if (resources != answer.count) return std::nullopt;
  return answer;
}

}  // namespace reload_test
