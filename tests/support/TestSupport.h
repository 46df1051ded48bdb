#pragma once
// Small helpers shared by the unit tests.

#include <QString>

#include <functional>
#include <string>

/// Runs action and returns the message of the Exception it raises, or
/// "(no exception)" when it raises none. Other exceptions pass through.
QString MessageOf(const std::function<void()>& action);

/// As MessageOf, as a std::string, for tests comparing with std::string
/// texts.
std::string MessageText(const std::function<void()>& action);
