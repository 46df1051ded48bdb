#pragma once
// Checks run on one input each, by the fuzzers and by the regression suite.
// Each returns an empty string when the library behaved as it promises, or
// a description of what went wrong. Only Exception may leave a loader; any
// other exception passes out of the check, so a fuzzer reports it.

#include <cstddef>
#include <cstdint>
#include <string>

/// TSOMap.LoadFromStream: a refused stream leaves the map as it was; an
/// accepted complete stream writes back as itself; what was loaded writes
/// back the same after a second load.
std::string CheckMapStream(const std::uint8_t* data, std::size_t size);

/// TDBSOM.LoadFromStream into a computed database map, followed by a short
/// ContinueTrain and a Compute; a complete stream writes back as itself.
std::string CheckSettingsStream(const std::uint8_t* data, std::size_t size);

/// TCMeansClustering.LoadFromStream, then Analize and a short Learn.
std::string CheckCMeansStream(const std::uint8_t* data, std::size_t size);

/// A filter expression (the input as UTF-8 text) on an open dataset.
std::string CheckFilterText(const std::uint8_t* data, std::size_t size);

/// The tool's loading of a map file (first byte even) or a settings file
/// (odd) from the remaining bytes: a file is accepted only whole, and an
/// accepted map has finite weights.
std::string CheckToolFiles(const std::uint8_t* data, std::size_t size);

/// TSOMModel.FromBytes, then loading its streams into a map and a computed
/// database map: only Exception leaves; a model that was read writes out as
/// bytes that read back as a model writing the same bytes; a map stream
/// that loads writes back as itself.
std::string CheckModelFile(const std::uint8_t* data, std::size_t size);

/// An SQL text (the input as UTF-8) run by a query that is not live on the
/// fixture's database: it changes nothing there, only Exception leaves it;
/// a text that gives the input fields gives them again, as one statement,
/// when wrapped to leave out the records with a NULL.
std::string CheckSqlText(const std::uint8_t* data, std::size_t size);

/// The interactive page of a computed map whose records' keys, listed
/// column name and title come from the input (UTF-8, split at NUL bytes):
/// no text of theirs ends the page's script or opens a comment, and the
/// page's data gives every one of them back as it was.
std::string CheckHtmlPage(const std::uint8_t* data, std::size_t size);

/// Sets up what every check needs (a QCoreApplication, the test database).
void InitFuzzTargets();
