// bench-baselines: the reference figures the engine is measured against, on
// the same catalogue file and the same compared texts as the engine prepares
// (the first Title, Description and Subject of every record, trimmed and
// upper-cased).
//
//   bench-baselines load FILE RUNS
//     bare pugixml load_file beside the engine's catalogue load (alternating):
//     until the catalogue serves, and until its index is built as well; then
//     the index's size
//   bench-baselines floor FILE RUNS PASSES
//     the floor alone (below)
//   bench-baselines scan FILE RUNS MODE WORD...
//     floor: one memchr pass per word over all compared texts for a byte that
//     never occurs; sqlite: an in-memory SQLite table of the same texts
//     answering the words with LIKE (all words, any of the three fields)
//
// Every figure is printed as "name median min max unit [note]".
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "QX8_ClickView_Catalogue.h"
#include "QX8_ClickView_DM.h"
#include "QX8_ClickView_Index.h"
#include "Text.h"
#include "qcXMLutils.h"

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsOf(const std::function<void()>& work) {
  auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void Report(const std::string& name, std::vector<double> ms, const std::string& note = "") {
  std::sort(ms.begin(), ms.end());
  std::cout << name << " " << ms[ms.size() / 2] << " " << ms.front() << " " << ms.back() << " ms"
            << (note.empty() ? "" : " " + note) << "\n";
}

struct Texts {
  std::vector<std::string> Title, Description, Subject;
};

Texts PreparedTexts(const std::string& file) {
  TXMLDoc doc = XMLloadFile(file);
  Texts t;
  auto prepared = [](pugi::xml_node node, const char* name) {
    return platform::upperAscii(platform::trim(XMLgetValue(node, name, "")));
  };
  for (pugi::xml_node node : doc->document_element().children()) {
    if (node.type() != pugi::node_element) continue;
    t.Title.push_back(prepared(node, "Title"));
    t.Description.push_back(prepared(node, "Description"));
    t.Subject.push_back(prepared(node, "Subject"));
  }
  return t;
}

int Load(const std::string& file, int runs) {
  std::vector<double> bare, engine, indexed;
  for (int i = 0; i < runs; ++i) {
    bare.push_back(MillisecondsOf([&] {
      pugi::xml_document doc;
      if (!doc.load_file(file.c_str())) throw std::runtime_error("cannot parse " + file);
    }));
    TDMcv module;
    engine.push_back(MillisecondsOf([&] { module.LoadCatalogueFile(file); }));
    indexed.push_back(engine.back() + MillisecondsOf([&] { module.WaitForIndex(); }));
  }
  Report("load_pugixml", bare);
  Report("load_engine", engine);
  Report("load_indexed", indexed);
  const auto catalogue = CatalogueFromFile(file);
  const TCatalogueIndex index(*catalogue);
  std::cout << "index_size " << static_cast<double>(index.MemoryBytes()) / 1048576
            << " - - MB words=" << index.WordCount() << "\n";
  return 0;
}

// ---- Floor ------------------------------------------------------------------

// The texts back to back, as one contiguous read.
std::string AllTexts(const Texts& t) {
  std::string all;
  for (std::size_t i = 0; i < t.Title.size(); ++i)
    all.append(t.Title[i]).append(t.Description[i]).append(t.Subject[i]);
  return all;
}

void Floor(const Texts& t, int runs, std::size_t passes) {
  const std::string all = AllTexts(t);
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    ms.push_back(MillisecondsOf([&] {
      for (std::size_t p = 0; p < passes; ++p) {
        const void* found = std::memchr(all.data(), '\x01', all.size());
        if (found != nullptr) throw std::runtime_error("the floor's byte occurs");
        asm volatile("" : : "r"(found) : "memory");
      }
    }));
  }
  Report("floor", ms, "bytes=" + std::to_string(all.size()) + " passes=" + std::to_string(passes));
}

// ---- SQLite -----------------------------------------------------------------

class Database {
 public:
  Database() {
    if (sqlite3_open(":memory:", &db_) != SQLITE_OK) throw std::runtime_error("sqlite open");
  }
  ~Database() { sqlite3_close(db_); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::string message = error ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error("sqlite: " + message);
    }
  }
  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db_));
    return stmt;
  }

 private:
  sqlite3* db_ = nullptr;
};

void Fill(Database& db, const Texts& t) {
  db.Exec("CREATE TABLE cv(id INTEGER PRIMARY KEY, title TEXT, notes TEXT, subject TEXT)");
  db.Exec("BEGIN");
  sqlite3_stmt* insert = db.Prepare("INSERT INTO cv VALUES(?,?,?,?)");
  for (std::size_t i = 0; i < t.Title.size(); ++i) {
    sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(i));
    sqlite3_bind_text(insert, 2, t.Title[i].c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 3, t.Description[i].c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 4, t.Subject[i].c_str(), -1, SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  db.Exec("COMMIT");
}

// The condition for one word in one field: mode 0 whole word, 1 word begins
// with, 2 contains (the words hold letters only, so LIKE needs no escapes).
std::string FieldCondition(const std::string& field, const std::string& word, int mode) {
  switch (mode) {
    case 0:
      return "(' ' || " + field + " || ' ') LIKE '% " + word + " %'";
    case 1:
      return "(' ' || " + field + ") LIKE '% " + word + "%'";
    default:
      return field + " LIKE '%" + word + "%'";
  }
}

std::string Query(const std::vector<std::string>& words, int mode) {
  std::string sql = "SELECT id FROM cv WHERE 1";
  for (const std::string& word : words) {
    sql += " AND (" + FieldCondition("title", word, mode) + " OR " +
           FieldCondition("notes", word, mode) + " OR " + FieldCondition("subject", word, mode) +
           ")";
  }
  return sql;
}

void Sqlite(const Texts& t, int runs, int mode, const std::vector<std::string>& words) {
  Database db;
  Fill(db, t);
  sqlite3_stmt* select = db.Prepare(Query(words, mode));
  std::vector<double> ms;
  std::size_t hits = 0;
  for (int i = 0; i < runs; ++i) {
    ms.push_back(MillisecondsOf([&] {
      hits = 0;
      while (sqlite3_step(select) == SQLITE_ROW) hits += sqlite3_column_int64(select, 0) >= 0;
      sqlite3_reset(select);
    }));
  }
  sqlite3_finalize(select);
  Report("sqlite", ms, "hits=" + std::to_string(hits));
}

int Scan(const std::string& file, int runs, int mode, const std::vector<std::string>& words) {
  Texts t = PreparedTexts(file);
  Floor(t, runs, words.size());
  Sqlite(t, runs, mode, words);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    qcXMLutilsInit();
    if (args.size() == 3 && args[0] == "load") return Load(args[1], std::stoi(args[2]));
    if (args.size() == 4 && args[0] == "floor") {
      Floor(PreparedTexts(args[1]), std::stoi(args[2]), std::stoul(args[3]));
      return 0;
    }
    if (args.size() >= 5 && args[0] == "scan") {
      std::vector<std::string> words;
      for (std::size_t i = 4; i < args.size(); ++i) words.push_back(platform::upperAscii(args[i]));
      return Scan(args[1], std::stoi(args[2]), std::stoi(args[3]), words);
    }
    std::cerr << "usage: bench-baselines load FILE RUNS | floor FILE RUNS PASSES | scan FILE RUNS "
                 "MODE WORD...\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "bench-baselines: " << e.what() << "\n";
    return 1;
  }
}
