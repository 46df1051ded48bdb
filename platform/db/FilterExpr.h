#pragma once
// Filter expressions of datasets: parsed once, then evaluated over the
// cached records of a dataset (the language is described at TDataSet).

#include <QString>

#include <memory>
#include <vector>

struct TColumnData;

/// The deepest nesting of NOTs and parentheses that a filter may have;
/// deeper text is refused as not parsing.
inline constexpr int kMaxFilterNesting = 256;

/// Name as a filter expression writes it: unchanged when it is a plain word
/// (a letter or '_', then letters, digits or '_'; no keyword), else in
/// double quotes with an embedded double quote doubled.
QString QuoteFilterName(const QString& Name);

class TFilterExpression {
public:
    /// Parses Text. Raises EDatabaseError
    /// `Invalid filter expression "<text>": <what> at position <n>` (n
    /// counts characters from 1) when it does not parse, also for NOTs and
    /// parentheses nested deeper than kMaxFilterNesting. A blank text gives
    /// the empty expression, which every record satisfies.
    static std::shared_ptr<const TFilterExpression> Parse(const QString& Text);
    ~TFilterExpression();

    const QString& Text() const { return FText; }
    bool IsEmpty() const;

    /// The rows 0 .. rowCount-1 of the columns that satisfy the expression,
    /// in increasing order. Field names are looked up in the columns without
    /// regard to letter case; a name that is absent raises EDatabaseError
    /// `Invalid filter expression "<text>": field '<name>' not found at
    /// position <n>` before any row is looked at.
    std::vector<int> Select(const std::vector<TColumnData>& columns, int rowCount) const;

    struct Node;

private:
    TFilterExpression() = default;
    QString FText;
    std::unique_ptr<Node> FRoot;
};
