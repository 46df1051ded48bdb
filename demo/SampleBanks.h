#pragma once
// The sample bank database that the demo program opens when the alias
// SiteBanki is not configured: a made-up table banki1 of Russian banks with
// their balance-sheet amounts, generated deterministically from a seed.

#include <QString>

#include <cstdint>

/// The seed of the bundled sample database.
constexpr std::uint64_t kSampleBankSeed = 20240531;

/// The number of banks in the sample database.
constexpr int kSampleBankCount = 600;

/// Where the sample database lives: `$XDG_DATA_HOME/sarnovel/banks.sqlite`
/// (by default `~/.local/share/sarnovel/banks.sqlite`), outside the source
/// and build trees.
QString SampleBankDatabasePath();

/// Writes an SQLite database with the table banki1 (banc, regno, filials,
/// city, workers, sumactiv and the fourteen amount columns, every amount
/// REAL, sumactiv never 0, regno the primary key) holding Count banks
/// generated from Seed. The same seed and count give the same rows. The file
/// is written under a temporary name in its folder (created when missing)
/// and renamed into place, so that a failure leaves no half database; an
/// existing file is replaced. Raises Exception with the reason on failure.
void WriteSampleBankDatabase(const QString& FileName, std::uint64_t Seed = kSampleBankSeed,
                             int Count = kSampleBankCount);

/// Makes the alias SiteBanki stand for the sample database when the aliases
/// file does not define it (an alias registered in code or read from the file
/// is left alone, and so is an aliases file with errors, so that opening the
/// alias reports them).
void RegisterSampleBankAlias();
