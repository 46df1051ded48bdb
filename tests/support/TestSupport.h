#pragma once
// Small helpers shared by the unit tests.

#include <QByteArray>
#include <QString>

#include <functional>
#include <string>

/// Runs action and returns the message of the Exception it raises, or
/// "(no exception)" when it raises none. Other exceptions pass through.
QString MessageOf(const std::function<void()>& action);

/// As MessageOf, as a std::string, for tests comparing with std::string
/// texts.
std::string MessageText(const std::function<void()>& action);

/// The bytes of a file kept with the tests in the unit's data folder (pass
/// SARNOVEL_TEST_DATA_DIR, which every test executable defines). A missing
/// file fails the calling test.
QByteArray ReadTestData(const char* dir, const QString& name);
