// Helpers shared by the engine's tests: where the shared Jet test files are, reading a whole file,
// opening a database from bytes in memory.
#pragma once

#include "jet/Database.h"
#include "jet/file/File.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace jettest {

// Folder of the shared .mdb files, or "" when absent.
std::string mdbDir();
// Skips the calling test when the shared files are absent.
#define JET_REQUIRE_TESTDATA()                                                        \
  do {                                                                                \
    if (jettest::mdbDir().empty()) GTEST_SKIP() << "shared test files are absent";    \
  } while (0)

std::vector<uint8_t> readBytes(const std::string& path);
// Writes `bytes` as the whole file at `path` (made or replaced).
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::unique_ptr<jet::Database> openBytes(std::vector<uint8_t> bytes, const std::string& name = "memory.mdb",
                                         const jet::Database::Options& options = {});
// Every user table's rows and every long value, read through; returns how many values were read.
size_t readEverything(jet::Database& db);

// Opens the (damaged) bytes as `name` and reads everything; returns the error text, or "" when
// all read fine. Fails the test when the error does not name the file.
std::string readDamaged(std::vector<uint8_t> bytes, const std::string& name);
// `rounds` copies of `whole`, each with 1 to 16 random bytes changed, read through: only
// jet::Error may come out. Returns how many copies gave one.
size_t readRandomlyDamaged(const std::vector<uint8_t>& whole, std::mt19937& rng, int rounds, const std::string& name);

// The Jet 4 and Jet 3 test files (relative to mdbDir()), with the password each needs.
struct TestFile {
  std::string path;
  std::string password;
};
const std::vector<TestFile>& jet4Files();
const std::vector<TestFile>& jet3Files();
// The ACE (.accdb) test files: those that open without a password, and the encrypted ones.
const std::vector<TestFile>& aceFiles();
const std::vector<TestFile>& aceEncryptedFiles();

} // namespace jettest
