/*
 * Turns a filter text into the list of matching row numbers, in three stages. Parse cuts the text
 * into tokens and builds a tree of Nodes by recursive descent; this tree knows nothing of columns,
 * so one parsed expression can serve many calls. Select then binds the tree to the given columns,
 * settling once per comparison how the literal is read, and evaluates the bound tree for each row.
 * Evaluation uses three truth values, and a row is kept only when the root is True. Syntax errors
 * and absent fields both surface as EDatabaseError through fail, which quotes the whole text and a
 * 1-based position.
 */
#include "FilterExpr.h"

#include "DBInternal.h"
#include "SysUtils.h"

#include <algorithm>
#include <cstdint>

namespace {

enum class Tok { End, Name, String, Number, Op, LParen, RParen, And, Or, Not };
enum class CmpOp { Eq, Ne, Lt, Gt, Le, Ge };

struct Token {
    Tok kind = Tok::End;
    QString text; // name, literal value (quotes undone) or number text
    int pos = 0;  // 1-based position of the token's first character
    CmpOp op = CmpOp::Eq;
};

// Being noreturn, it lets callers go straight on after a failed check: the code behind it may rely
// on the condition that was tested.
[[noreturn]] void fail(const QString& expr, const QString& what, int pos)
{
    throw EDatabaseError(Format("Invalid filter expression \"%s\": %s at position %d", {expr, what, pos}));
}

// QuoteFilterName uses these same tests as the tokenizer, so a name it leaves bare is read back as
// one name token. Changing one side alone would break that round trip.
bool isNameStart(QChar c) { return c.isLetter() || c == QLatin1Char('_'); }
bool isNameChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }
// ASCII digits only, whereas isNameChar takes any Unicode letter or number. Another script's digit
// may therefore stand inside a name but cannot start a number.
bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// A number starts with a digit, or with '.' or '-' followed by one ("-.5").
bool startsNumber(const QString& s, int i)
{
    const int n = static_cast<int>(s.size());
    if (i < n && s[i] == QLatin1Char('-'))
        ++i;
    if (i < n && s[i] == QLatin1Char('.'))
        ++i;
    return i < n && isDigit(s[i]);
}

// Reads the quoted text that starts at s[i] (the opening character) up to
// `close`, a doubled `close` standing for one; i ends after the closing
// character. False when the text is not closed.
bool readQuoted(const QString& s, int& i, QChar close, QString& text)
{
    const int n = static_cast<int>(s.size());
    // Steps over the opening character without looking at it; the caller has already recognised
    // it.
    ++i;
    while (i < n) {
        // A closing character counts as the end only when no second one follows. In 'it''s' the
        // pair after "it" adds one quote and moves i by 2, and the last quote, standing alone,
        // ends the literal with the text it's.
        if (s[i] == close) {
            if (i + 1 < n && s[i + 1] == close) {
                text += close;
                i += 2;
                continue;
            }
            ++i;
            return true;
        }
        text += s[i++];
    }
    return false;
}

// The branches are tried in order on the first character of each token, and each one must move i
// past what it consumed, or the loop would not end. The result closes with an End token, which the
// parser relies on instead of checking bounds.
std::vector<Token> tokenize(const QString& s)
{
    std::vector<Token> out;
    const int n = static_cast<int>(s.size());
    int i = 0;
    while (i < n) {
        const QChar c = s[i];
        if (c.isSpace()) {
            ++i;
            continue;
        }
        Token t;
        t.pos = i + 1;
        if (c == QLatin1Char('\'')) {
            // A string literal; a doubled quote stands for one quote.
            if (!readQuoted(s, i, QLatin1Char('\''), t.text))
                fail(s, QStringLiteral("unterminated string literal"), t.pos);
            t.kind = Tok::String;
        } else if (c == QLatin1Char('[') || c == QLatin1Char('"')) {
            // A quoted field name; the closing character doubled stands for
            // itself, so that any name can be written.
            if (!readQuoted(s, i, c == QLatin1Char('[') ? QLatin1Char(']') : QLatin1Char('"'), t.text))
                fail(s, QStringLiteral("unterminated field name"), t.pos);
            // Checked on the trimmed text, but the token keeps the name with its blanks, so a
            // column name with leading or trailing spaces can still be matched.
            if (t.text.trimmed().isEmpty())
                fail(s, QStringLiteral("empty field name"), t.pos);
            t.kind = Tok::Name;
        } else if (startsNumber(s, i)) {
            // A number: [-] digits [. digits] [e [+-] digits].
            const int start = i;
            // No digit need precede the point: for -.5 the sign is skipped, the first digit loop
            // reads nothing, and the fraction loop reads the 5.
            if (s[i] == QLatin1Char('-'))
                ++i;
            while (i < n && isDigit(s[i]))
                ++i;
            if (i < n && s[i] == QLatin1Char('.')) {
                ++i;
                while (i < n && isDigit(s[i]))
                    ++i;
            }
            if (i < n && (s[i] == QLatin1Char('e') || s[i] == QLatin1Char('E'))) {
                // The exponent is scanned ahead with j and accepted only if a digit follows. For
                // 1e+5 i moves to the end; for 1e it stays on the e, which the check below then
                // refuses.
                int j = i + 1;
                if (j < n && (s[j] == QLatin1Char('+') || s[j] == QLatin1Char('-')))
                    ++j;
                if (j < n && isDigit(s[j])) {
                    while (j < n && isDigit(s[j]))
                        ++j;
                    i = j;
                }
            }
            // Keeps a number from running into what follows: 12abc and 1.2.3 are refused as a
            // whole instead of being split into a number and another token.
            if (i < n && (isNameChar(s[i]) || s[i] == QLatin1Char('.')))
                fail(s, QStringLiteral("malformed number"), t.pos);
            t.kind = Tok::Number;
            t.text = s.mid(start, i - start);
        } else if (isNameStart(c)) {
            const int start = i;
            while (i < n && isNameChar(s[i]))
                ++i;
            t.text = s.mid(start, i - start);
            // Keywords are recognised only among bare words. A name in brackets or double quotes
            // took the branch above, so "and" in quotes remains usable as a field name.
            if (t.text.compare(QLatin1String("AND"), Qt::CaseInsensitive) == 0)
                t.kind = Tok::And;
            else if (t.text.compare(QLatin1String("OR"), Qt::CaseInsensitive) == 0)
                t.kind = Tok::Or;
            else if (t.text.compare(QLatin1String("NOT"), Qt::CaseInsensitive) == 0)
                t.kind = Tok::Not;
            else
                t.kind = Tok::Name;
        } else if (c == QLatin1Char('(') || c == QLatin1Char(')')) {
            t.kind = c == QLatin1Char('(') ? Tok::LParen : Tok::RParen;
            t.text = c;
            ++i;
        } else if (c == QLatin1Char('=') || c == QLatin1Char('<') || c == QLatin1Char('>')
                   || (c == QLatin1Char('!') && i + 1 < n && s[i + 1] == QLatin1Char('='))) {
            t.kind = Tok::Op;
            // A null QChar stands in at the end of the text; it equals neither > nor =, so a final
            // < or > becomes the one-character operator.
            const QChar next = i + 1 < n ? s[i + 1] : QChar();
            if (c == QLatin1Char('=')) {
                t.op = CmpOp::Eq;
                i += 1;
            } else if (c == QLatin1Char('!')) {
                t.op = CmpOp::Ne;
                i += 2;
            } else if (c == QLatin1Char('<') && next == QLatin1Char('>')) {
                // Must be tested before the general < and > cases, which would read <> as two
                // operators. Both <> and != give Ne.
                t.op = CmpOp::Ne;
                i += 2;
            } else if (next == QLatin1Char('=')) {
                t.op = c == QLatin1Char('<') ? CmpOp::Le : CmpOp::Ge;
                i += 2;
            } else {
                t.op = c == QLatin1Char('<') ? CmpOp::Lt : CmpOp::Gt;
                i += 1;
            }
            // i already stands behind the operator and t.pos is 1-based, so t.pos - 1 is the start
            // index. The text serves error messages; the parser works from op.
            t.text = s.mid(t.pos - 1, i - (t.pos - 1));
        } else {
            fail(s, Format("unexpected character '%s'", {QString(c)}), t.pos);
        }
        out.push_back(std::move(t));
    }
    Token end;
    end.kind = Tok::End;
    // One past the last character, so that an error about a missing part points just behind the
    // text.
    end.pos = n + 1;
    out.push_back(end);
    return out;
}

// Used when the literal stands on the left, so that a node always reads as field, operator,
// literal: 5 < x becomes x > 5. Eq and Ne are symmetric and stay as they are.
CmpOp flipped(CmpOp op)
{
    switch (op) {
    case CmpOp::Lt: return CmpOp::Gt;
    case CmpOp::Gt: return CmpOp::Lt;
    case CmpOp::Le: return CmpOp::Ge;
    case CmpOp::Ge: return CmpOp::Le;
    default: return op;
    }
}

// c is the three-way comparison of the record's value with the literal.
bool holds(CmpOp op, int c)
{
    switch (op) {
    case CmpOp::Eq: return c == 0;
    case CmpOp::Ne: return c != 0;
    case CmpOp::Lt: return c < 0;
    case CmpOp::Gt: return c > 0;
    case CmpOp::Le: return c <= 0;
    case CmpOp::Ge: return c >= 0;
    }
    return false;
}

template <typename T>
int threeWay(const T& a, const T& b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// The order of Text comparisons, also for the sorted lists of equalities.
bool textLess(const QString& x, const QString& y) { return x.compare(y) < 0; }

// Results of a (sub)expression for one record: SQL's three-valued logic.
enum Truth : std::uint8_t { False = 0, True = 1, Unknown = 2 };

} // namespace

struct TFilterExpression::Node {
    // And and Or have at least two kids and Not exactly one; the remaining members are filled for
    // Compare only. fieldPos is kept because an absent field is noticed only when binding, long
    // after the tokens are gone.
    enum Kind { And, Or, Not, Compare } kind = Compare;
    std::vector<std::unique_ptr<Node>> kids;
    QString field;
    int fieldPos = 0;
    CmpOp op = CmpOp::Eq;
    bool literalIsString = false;
    QString literal;
};

namespace {

using Node = TFilterExpression::Node;

class Parser {
public:
    // The text is held by reference for error messages, so it must outlive the parser.
    Parser(const QString& text, std::vector<Token> tokens) : FText(text), FTokens(std::move(tokens)) {}

    std::unique_ptr<Node> parseAll()
    {
        auto root = parseOr();
        // The grammar stops at the first token it cannot use, as the second name in a = 1 b = 2,
        // so whatever is left over has to be refused here.
        if (peek().kind != Tok::End)
            fail(FText, Format("unexpected '%s'", {peek().text}), peek().pos);
        return root;
    }

private:
    // Needs no bounds check as long as take is called only on a token known not to be End; the
    // methods below test the kind before each take.
    const Token& peek() const { return FTokens[FPos]; }
    const Token& take() { return FTokens[FPos++]; }

    // Reads one level of a left-to-right chain. A lone operand is returned without a wrapper, and
    // a = 1 OR a = 2 OR a = 3 becomes one Or node with three kids. Long chains thus add no depth
    // to the tree, and collapseEqualities sees all their terms together.
    std::unique_ptr<Node> joined(Node::Kind kind, Tok sep, std::unique_ptr<Node> (Parser::*sub)())
    {
        auto first = (this->*sub)();
        if (peek().kind != sep)
            return first;
        auto node = std::make_unique<Node>();
        node->kind = kind;
        node->kids.push_back(std::move(first));
        while (peek().kind == sep) {
            take();
            node->kids.push_back((this->*sub)());
        }
        return node;
    }

    // Each level calls the next tighter one, which fixes the precedence: OR is loosest, then AND,
    // then NOT. So NOT a = 1 AND b = 2 means (NOT a = 1) AND b = 2.
    std::unique_ptr<Node> parseOr() { return joined(Node::Or, Tok::Or, &Parser::parseAnd); }
    std::unique_ptr<Node> parseAnd() { return joined(Node::And, Tok::And, &Parser::parseNot); }

    // Parsing, binding and evaluating recurse once per NOT and parenthesis,
    // so user-typed text could otherwise exhaust the stack.
    void enter(const Token& t)
    {
        if (++FDepth > kMaxFilterNesting)
            fail(FText, Format("nesting deeper than %d", {kMaxFilterNesting}), t.pos);
    }

    std::unique_ptr<Node> parseNot()
    {
        if (peek().kind != Tok::Not)
            return parsePrimary();
        enter(peek());
        take();
        auto node = std::make_unique<Node>();
        node->kind = Node::Not;
        // Recurses into itself so that NOT NOT a = 1 parses, each NOT taking one level of depth.
        node->kids.push_back(parseNot());
        // Depth counts open levels and not the total, so any number of parentheses side by side is
        // allowed. Failures throw and end the parse, so they need not restore it.
        --FDepth;
        return node;
    }

    std::unique_ptr<Node> parsePrimary()
    {
        const Token& t = peek();
        if (t.kind == Tok::LParen) {
            enter(t);
            take();
            if (peek().kind == Tok::RParen)
                fail(FText, QStringLiteral("expression expected"), peek().pos);
            auto inner = parseOr();
            if (peek().kind != Tok::RParen)
                fail(FText, QStringLiteral("')' expected"), peek().pos);
            take();
            --FDepth;
            return inner;
        }
        return parseComparison();
    }

    static bool isLiteral(const Token& t) { return t.kind == Tok::String || t.kind == Tok::Number; }

    std::unique_ptr<Node> parseComparison()
    {
        // The references left, opTok and right stay valid across take, which only advances the
        // index and never changes the token vector.
        const Token& left = peek();
        if (left.kind != Tok::Name && !isLiteral(left))
            fail(FText, left.kind == Tok::End ? QStringLiteral("comparison expected")
                                              : Format("comparison expected instead of '%s'", {left.text}),
                 left.pos);
        take();
        const Token& opTok = peek();
        if (opTok.kind != Tok::Op)
            fail(FText, QStringLiteral("comparison operator expected"), opTok.pos);
        take();
        const Token& right = peek();
        auto node = std::make_unique<Node>();
        node->kind = Node::Compare;
        // Exactly one side must be a field: two names or two literals are refused at the position
        // of the right-hand one.
        if (left.kind == Tok::Name) {
            if (!isLiteral(right))
                fail(FText, QStringLiteral("string or number expected"), right.pos);
            node->field = left.text;
            node->fieldPos = left.pos;
            node->op = opTok.op;
            node->literalIsString = right.kind == Tok::String;
            node->literal = right.text;
        } else {
            if (right.kind != Tok::Name)
                fail(FText, QStringLiteral("field name expected"), right.pos);
            node->field = right.text;
            node->fieldPos = right.pos;
            node->op = flipped(opTok.op);
            node->literalIsString = left.kind == Tok::String;
            node->literal = left.text;
        }
        take();
        return node;
    }

    const QString& FText;
    std::vector<Token> FTokens;
    std::size_t FPos = 0;
    int FDepth = 0;
};

// A node bound to the columns of one dataset, ready to evaluate per row.
struct Bound {
    enum Mode { And, Or, Not, Never, IntExact, Real, Text, TextAsNumber, IntIn, TextIn } mode = Never;
    std::vector<Bound> kids;
    // IntIn, TextIn: the sorted values of an OR of equalities on one column.
    std::vector<std::int64_t> ints;
    std::vector<QString> texts;
    const TColumnData* col = nullptr;
    // An equality with the empty string literal: a null value reads as the
    // empty string everywhere else, so it matches here too.
    bool matchNull = false;
    CmpOp op = CmpOp::Eq;
    std::int64_t i = 0;
    double d = 0.0;
    QString s;

    Truth eval(int row) const
    {
        switch (mode) {
        // The first False settles an And even after an Unknown, so Unknown AND False is False. An
        // Unknown is only remembered, since a later kid may still be False.
        case And: {
            Truth r = True;
            for (const Bound& k : kids) {
                const Truth t = k.eval(row);
                if (t == False)
                    return False;
                if (t == Unknown)
                    r = Unknown;
            }
            return r;
        }
        case Or: {
            // The mirror of And: one True settles it, even after an Unknown.
            Truth r = False;
            for (const Bound& k : kids) {
                const Truth t = k.eval(row);
                if (t == True)
                    return True;
                if (t == Unknown)
                    r = Unknown;
            }
            return r;
        }
        case Not: {
            const Truth t = kids.front().eval(row);
            // Unknown stays Unknown, so a row with a null price satisfies neither price > 5 nor
            // NOT price > 5.
            return t == Unknown ? Unknown : (t == True ? False : True);
        }
        default:
            // The comparison modes leave the switch here to share the null test below; And, Or and
            // Not have returned by now, and their col is null.
            break;
        }
        // Must come before the values are read, because a null row only holds a placeholder such
        // as 0 in the value vectors.
        if (col->isNull(static_cast<std::size_t>(row)))
            return matchNull ? True : Unknown;
        switch (mode) {
        case IntExact: return holds(op, threeWay(col->ints[row], i)) ? True : False;
        case Real: return holds(op, threeWay(col->num[row], d)) ? True : False;
        case Text: return holds(op, col->text[row].compare(s)) ? True : False;
        case IntIn: return std::binary_search(ints.begin(), ints.end(), col->ints[row]) ? True : False;
        // The search has to use the same order as the sort in collapseEqualities, hence textLess
        // in both.
        case TextIn: return std::binary_search(texts.begin(), texts.end(), col->text[row], textLess) ? True : False;
        case TextAsNumber: {
            double v = 0.0;
            // A text that is no number gives False and not Unknown, whatever the operator.
            if (!dbinternal::TextToDouble(col->text[row], v))
                return False;
            return holds(op, threeWay(v, d)) ? True : False;
        }
        default: return False;
        }
    }
};

// The first column whose name matches wins. The pointer leads into the caller's vector, so a bound
// tree is valid only while that vector is unchanged.
const TColumnData* findColumn(const std::vector<TColumnData>& columns, const QString& name)
{
    for (const TColumnData& c : columns)
        if (c.name.compare(name, Qt::CaseInsensitive) == 0)
            return &c;
    return nullptr;
}

Bound bindCompare(const Node& n, const TColumnData* col)
{
    Bound b;
    b.col = col;
    b.op = n.op;
    // Only equality sets this; a null row compared with '' by another operator stays Unknown.
    b.matchNull = n.literalIsString && n.literal.isEmpty() && n.op == CmpOp::Eq;
    const dbinternal::Storage storage = dbinternal::StorageOf(col->type);
    if (storage == dbinternal::Storage::Text) {
        if (n.literalIsString) {
            b.mode = Bound::Text;
            b.s = n.literal;
        } else {
            // An unquoted number against a text column compares by value: with the literal 10, a
            // cell that reads as the same number matches however it is written. The quoted '10'
            // compares as text.
            b.mode = Bound::TextAsNumber;
            dbinternal::TextToDouble(n.literal, b.d);
        }
        return b;
    }
    // A numeric column: read the literal as a number of the column's kind.
    if (storage == dbinternal::Storage::Int && dbinternal::TextToInt64(n.literal, b.i)) {
        // Compared as 64-bit integers, since a double cannot hold each of them: 9007199254740993
        // would become 9007199254740992. A literal that TextToInt64 refuses goes on to the checks
        // below and is compared with the column's values as doubles.
        b.mode = Bound::IntExact;
        return b;
    }
    // TextToSerial requires this output; the comparison needs only the serial number.
    bool hasTime = false;
    // The words True and False are tried before the number reading and become 1.0 and 0.0, the
    // form in which a Boolean column keeps its values.
    if (n.literalIsString && col->type == ftBoolean
        && (n.literal.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0
            || n.literal.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)) {
        b.mode = Bound::Real;
        b.d = n.literal.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0 ? 1.0 : 0.0;
    } else if (n.literalIsString && dbinternal::IsDateType(col->type)
               && dbinternal::TextToSerial(n.literal.trimmed(), b.d, hasTime)) {
        b.mode = Bound::Real;
    } else if (dbinternal::TextToDouble(n.literal, b.d)) {
        b.mode = Bound::Real;
    } else {
        // The literal has no reading for this column, so eval gives False for non-null rows
        // whatever the operator, while null rows give Unknown or, with matchNull, True.
        b.mode = Bound::Never;
    }
    return b;
}

// An OR of equalities of one column with values, the form a cell's filter
// takes, becomes one lookup in a sorted list (same result, null rows stay
// unknown).
void collapseEqualities(Bound& b)
{
    if (b.kids.size() < 2)
        return;
    // The equalities with '' (null keys) on a numeric column match nulls
    // only; the first other term decides the kind of the lookup.
    const Bound* first = nullptr;
    // Looks past the null-only terms, so that an OR that starts with one can still be collapsed by
    // the kind of the next term.
    for (const Bound& k : b.kids)
        if (!(k.matchNull && k.mode == Bound::Never)) {
            first = &k;
            break;
        }
    if (first == nullptr || (first->mode != Bound::IntExact && first->mode != Bound::Text))
        return;
    for (const Bound& k : b.kids) {
        // One term with another column, operator or mode leaves the whole OR as it was, to be
        // evaluated kid by kid: a = 1 OR b = 2 is not collapsed.
        if (k.op != CmpOp::Eq || k.col != first->col)
            return;
        if (k.mode != first->mode && !(k.matchNull && k.mode == Bound::Never))
            return;
    }
    Bound in;
    in.col = first->col;
    in.mode = first->mode == Bound::IntExact ? Bound::IntIn : Bound::TextIn;
    // For a = 3 OR a = 1 OR a = 3 the sorted list is 1, 3, 3; duplicates do no harm to a binary
    // search. A null-only term adds no value and survives just as matchNull.
    for (const Bound& k : b.kids) {
        in.matchNull = in.matchNull || k.matchNull;
        if (k.mode == Bound::Never)
            continue;
        if (in.mode == Bound::IntIn)
            in.ints.push_back(k.i);
        else
            in.texts.push_back(k.s);
    }
    std::sort(in.ints.begin(), in.ints.end());
    std::sort(in.texts.begin(), in.texts.end(), textLess);
    // Replaces the Or node and frees its kids, so first and references into b.kids are dangling
    // from here on.
    b = std::move(in);
}

Bound bindNode(const Node& n, const std::vector<TColumnData>& columns, const QString& text)
{
    if (n.kind == Node::Compare) {
        const TColumnData* col = findColumn(columns, n.field);
        if (!col)
            fail(text, Format("field '%s' not found", {n.field}), n.fieldPos);
        return bindCompare(n, col);
    }
    Bound b;
    b.mode = n.kind == Node::And ? Bound::And : (n.kind == Node::Or ? Bound::Or : Bound::Not);
    b.kids.reserve(n.kids.size());
    // Kids are bound before their parent, so when collapseEqualities runs their modes are final.
    // An absent field anywhere in the tree throws from here, even in a branch that evaluation
    // might skip.
    for (const auto& k : n.kids)
        b.kids.push_back(bindNode(*k, columns, text));
    if (b.mode == Bound::Or)
        collapseEqualities(b);
    return b;
}

} // namespace

// Defined here because destroying FRoot needs the complete Node, which the header only declares.
TFilterExpression::~TFilterExpression() = default;

std::shared_ptr<const TFilterExpression> TFilterExpression::Parse(const QString& Text)
{
    // The constructor is private, so make_shared could not call it. If parsing throws, the shared
    // pointer frees the unfinished object.
    std::shared_ptr<TFilterExpression> e(new TFilterExpression());
    e->FText = Text;
    // A blank text leaves FRoot null, which is what IsEmpty and Select test; the parser itself
    // would refuse it with "comparison expected".
    if (!Text.trimmed().isEmpty()) {
        Parser p(Text, tokenize(Text));
        e->FRoot = p.parseAll();
    }
    return e;
}

bool TFilterExpression::IsEmpty() const { return !FRoot; }

QString QuoteFilterName(const QString& Name)
{
    // Name[0] is read only after the empty check. An empty name counts as not plain and comes back
    // as a pair of quotes.
    bool plain = !Name.isEmpty() && isNameStart(Name[0]);
    for (int i = 1; plain && i < Name.size(); ++i)
        plain = isNameChar(Name[i]);
    // A keyword would be read as an operator.
    for (const char* word : {"AND", "OR", "NOT"})
        plain = plain && Name.compare(QLatin1String(word), Qt::CaseInsensitive) != 0;
    if (plain)
        return Name;
    QString quoted = Name;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

std::vector<int> TFilterExpression::Select(const std::vector<TColumnData>& columns, int rowCount) const
{
    std::vector<int> rows;
    if (!FRoot) {
        rows.resize(rowCount);
        for (int r = 0; r < rowCount; ++r)
            rows[r] = r;
        return rows;
    }
    // The bound tree lives for this call only, since it points into columns; the expression itself
    // stays unchanged.
    const Bound root = bindNode(*FRoot, columns, FText);
    // Unknown is dropped just like False. Rows are visited in ascending order, which gives the
    // sorted result. Each column must hold at least rowCount values, as eval indexes without
    // checking.
    for (int r = 0; r < rowCount; ++r)
        if (root.eval(r) == True)
            rows.push_back(r);
    return rows;
}
