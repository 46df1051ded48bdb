#include "SampleBanks.h"

#include "SysUtils.h"
#include "db/Aliases.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

// A generator of its own (splitmix64), so that the sample data never depends
// on or disturbs the process-wide generator the maps draw from.
class TSampleRandom {
public:
    explicit TSampleRandom(std::uint64_t seed) : FState(seed) {}
    std::uint64_t Next()
    {
        std::uint64_t z = (FState += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    /// Uniform on [0, 1).
    double Uniform() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
    /// Uniform on 0 .. n - 1.
    int Below(int n) { return static_cast<int>(Uniform() * n); }
    /// Standard normal (Box-Muller, one value per call).
    double Normal()
    {
        const double u = 1.0 - Uniform(); // (0, 1]
        const double v = Uniform();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
    }

private:
    std::uint64_t FState;
};

// The amount columns of banki1 besides sumactiv, in table order.
const std::array<const char*, 14> kAmountColumns = {
    "sobsactiv", "bancactiv", "deposfiz", "deposyur", "privlresb", "ssudarub", "ssudausd",
    "sredstvvb", "megfilmone", "budget", "pribil", "cards", "gosobl", "sredstv_du"};

// A kind of bank: how often it occurs, the log-normal size of its total
// assets (thousand roubles) and the typical share of each amount in them.
struct TProfile {
    double weight;
    double logSizeMean;
    double logSizeSigma;
    std::array<double, 14> shares;
    double capitalShare; // how likely a bank of the kind is in Moscow
};

const std::array<TProfile, 8> kProfiles = {{
    // universal: large, a bit of everything
    {0.08, 16.0, 1.0, {0.12, 0.08, 0.25, 0.22, 0.10, 0.35, 0.12, 0.06, 0.02, 0.03, 0.020, 0.030, 0.08, 0.010}, 0.80},
    // retail: household deposits and cards
    {0.20, 12.8, 1.3, {0.10, 0.03, 0.50, 0.10, 0.03, 0.40, 0.04, 0.08, 0.01, 0.01, 0.015, 0.100, 0.04, 0.002}, 0.55},
    // corporate lenders: company accounts, rouble loans
    {0.20, 13.0, 1.3, {0.13, 0.05, 0.08, 0.45, 0.06, 0.55, 0.06, 0.05, 0.02, 0.02, 0.020, 0.010, 0.03, 0.003}, 0.55},
    // interbank players: placed and borrowed interbank funds
    {0.12, 12.5, 1.4, {0.15, 0.40, 0.05, 0.12, 0.35, 0.15, 0.05, 0.05, 0.01, 0.005, 0.020, 0.002, 0.05, 0.005}, 0.55},
    // state-bond holders
    {0.10, 12.6, 1.3, {0.18, 0.08, 0.10, 0.15, 0.12, 0.15, 0.03, 0.05, 0.005, 0.01, 0.030, 0.005, 0.45, 0.010}, 0.55},
    // trust managers
    {0.06, 12.0, 1.2, {0.20, 0.06, 0.06, 0.10, 0.05, 0.12, 0.03, 0.04, 0.005, 0.005, 0.030, 0.003, 0.10, 0.400}, 0.55},
    // currency lenders
    {0.10, 12.7, 1.3, {0.12, 0.10, 0.15, 0.20, 0.15, 0.10, 0.45, 0.05, 0.01, 0.01, 0.020, 0.020, 0.03, 0.005}, 0.55},
    // regional banks serving the budget
    {0.14, 12.2, 1.1, {0.14, 0.04, 0.20, 0.15, 0.04, 0.35, 0.02, 0.07, 0.05, 0.30, 0.015, 0.020, 0.04, 0.002}, 0.0},
}};

const QStringList kRoots = {
    "Альфа", "Волга", "Сибирь", "Урал", "Нева", "Промстрой", "Инвест", "Газ", "Нефть", "Торг",
    "Агро", "Мос", "Русь", "Евро", "Мета", "Транс", "Энерго", "Дон", "Кама", "Ока",
    "Байкал", "Алтай", "Амур", "Северо", "Юг", "Восток", "Запад", "Центр", "Старт", "Гарант",
    "Держава", "Таврия", "Вятка", "Печора", "Обь", "Енисей", "Тройка", "Ладога", "Янтарь", "Кедр",
    "Сокол", "Орион", "Вега", "Феникс", "Диалог", "Союз", "Меридиан", "Пересвет", "Славия", "Аврора"};
const QStringList kEndings = {"банк", "кредит", "инвест", "комбанк", "капитал", "-Траст", "резерв",
                              "пром", "бизнесбанк", "финанс"};
const QStringList kForms = {"АКБ «%1»", "КБ «%1»", "ОАО «%1»", "ЗАО «%1»", "ООО КБ «%1»", "Банк «%1»"};
// A few names hold a single quote, as real ones do.
const QStringList kQuotedRoots = {"О'Кей", "Д'Арт", "Л'Этуаль", "Сент'Мари"};

// Where banks are registered: the capital holds about half of them, St
// Petersburg the next most, then the large regional centres; weights are
// relative counts among the banks outside Moscow. logSize raises or lowers
// the log-normal size of a bank there, so that the largest banks are
// mostly Moscow's.
struct TCity {
    const char* name;
    double weight;
    double logSize;
};

const TCity kCapital = {"Москва", 0.0, 0.9};
const std::array<TCity, 40> kCities = {{
    {"Санкт-Петербург", 22.0, 0.4}, {"Екатеринбург", 9.0, 0.1}, {"Новосибирск", 7.0, 0.1},
    {"Казань", 8.0, 0.1}, {"Нижний Новгород", 7.0, 0.1}, {"Самара", 7.0, 0.1},
    {"Ростов-на-Дону", 7.0, 0.1}, {"Уфа", 5.0, 0.0}, {"Красноярск", 4.0, 0.0},
    {"Пермь", 5.0, 0.0}, {"Воронеж", 4.0, 0.0}, {"Волгоград", 4.0, 0.0},
    {"Краснодар", 6.0, 0.0}, {"Саратов", 4.0, -0.2}, {"Тюмень", 4.0, 0.0},
    {"Тольятти", 2.5, -0.3}, {"Ижевск", 2.5, -0.3}, {"Барнаул", 2.5, -0.3},
    {"Иркутск", 3.0, -0.2}, {"Хабаровск", 2.5, -0.3}, {"Ярославль", 3.0, -0.2},
    {"Владивосток", 3.0, -0.2}, {"Омск", 4.0, 0.0}, {"Челябинск", 6.0, 0.0},
    {"Томск", 2.5, -0.3}, {"Кемерово", 2.5, -0.3}, {"Оренбург", 2.5, -0.3},
    {"Рязань", 2.0, -0.4}, {"Липецк", 2.0, -0.4}, {"Пенза", 1.5, -0.4},
    {"Тула", 2.0, -0.4}, {"Калининград", 2.5, -0.3}, {"Киров", 1.5, -0.4},
    {"Чебоксары", 1.5, -0.4}, {"Сургут", 1.5, -0.4}, {"Архангельск", 1.5, -0.4},
    {"Мурманск", 1.5, -0.4}, {"Вологда", 1.5, -0.4}, {"Сыктывкар", 1.0, -0.5},
    {"Якутск", 1.0, -0.5},
}};

const TCity& pickCity(TSampleRandom& rnd, const TProfile& p)
{
    if (p.capitalShare > 0.0 && rnd.Uniform() < p.capitalShare)
        return kCapital;
    double total = 0.0;
    for (const TCity& c : kCities)
        total += c.weight;
    double u = rnd.Uniform() * total;
    for (const TCity& c : kCities) {
        if (u < c.weight)
            return c;
        u -= c.weight;
    }
    return kCities.back();
}

// The asset lines and the liability lines among the amounts (indexes into
// kAmountColumns). Each group is a part of the balance sheet, so that its
// lines together stay below the total assets; what is left is the lines the
// table does not hold (cash, fixed assets, other liabilities).
const std::array<int, 5> kAssetLines = {1, 5, 6, 7, 12};     // bancactiv ssudarub ssudausd sredstvvb gosobl
const std::array<int, 5> kLiabilityLines = {0, 2, 3, 4, 9}; // sobsactiv deposfiz deposyur privlresb budget
// The largest part of the total a group may take.
constexpr double kGroupShareLimit = 0.95;

void limitGroup(std::array<double, 14>& shares, const std::array<int, 5>& group)
{
    double sum = 0.0;
    for (const int c : group)
        sum += shares[static_cast<std::size_t>(c)];
    if (sum <= kGroupShareLimit)
        return;
    for (const int c : group)
        shares[static_cast<std::size_t>(c)] *= kGroupShareLimit / sum;
}

int pickProfile(TSampleRandom& rnd)
{
    double u = rnd.Uniform();
    for (std::size_t i = 0; i < kProfiles.size(); ++i) {
        if (u < kProfiles[i].weight)
            return static_cast<int>(i);
        u -= kProfiles[i].weight;
    }
    return static_cast<int>(kProfiles.size()) - 1;
}

QString bankName(TSampleRandom& rnd, QSet<QString>& used, bool quoted)
{
    for (;;) {
        const QString root = quoted ? kQuotedRoots[rnd.Below(kQuotedRoots.size())] : kRoots[rnd.Below(kRoots.size())];
        const QString ending = kEndings[rnd.Below(kEndings.size())];
        const QString name = kForms[rnd.Below(kForms.size())].arg(root + ending);
        if (!used.contains(name)) {
            used.insert(name);
            return name;
        }
    }
}

[[noreturn]] void fail(const QString& file, const QString& what)
{
    throw Exception(Format("Cannot write the sample bank database '%s': %s", {file, what}));
}

} // namespace

QString SampleBankDatabasePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/sarnovel/banks.sqlite");
}

void WriteSampleBankDatabase(const QString& FileName, std::uint64_t Seed, int Count)
{
    const QFileInfo info(FileName);
    if (!QDir().mkpath(info.absolutePath()))
        fail(FileName, QStringLiteral("cannot create its folder"));
    const QString temp = info.absoluteFilePath() + QStringLiteral(".tmp-")
                         + QString::number(QCoreApplication::applicationPid());
    QFile::remove(temp);
    const QString conn = QStringLiteral("sarnovel-sample-banks:") + temp;

    QString error;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), conn);
        db.setDatabaseName(temp);
        if (!db.open()) {
            error = db.lastError().text();
        } else {
            QStringList columns = {"banc TEXT NOT NULL", "regno INTEGER PRIMARY KEY", "filials INTEGER",
                                   "city TEXT", "workers INTEGER", "sumactiv REAL NOT NULL"};
            for (const char* c : kAmountColumns)
                columns << QString::fromLatin1(c) + QStringLiteral(" REAL");
            QSqlQuery q(db);
            if (!q.exec(QStringLiteral("CREATE TABLE banki1 (") + columns.join(QStringLiteral(", ")) + ')'))
                error = q.lastError().text();

            QStringList names = {"banc", "regno", "filials", "city", "workers", "sumactiv"};
            for (const char* c : kAmountColumns)
                names << QString::fromLatin1(c);
            const QString insert = QStringLiteral("INSERT INTO banki1 (") + names.join(',') + QStringLiteral(") VALUES (")
                                   + QStringList(names.size(), QStringLiteral("?")).join(',') + ')';

            TSampleRandom rnd(Seed);
            // Registration numbers: distinct, drawn from 1 .. 3500 by a
            // partial shuffle.
            std::vector<int> regnos(std::max(3500, Count));
            for (std::size_t i = 0; i < regnos.size(); ++i)
                regnos[i] = static_cast<int>(i) + 1;
            QSet<QString> used;
            if (error.isEmpty() && !db.transaction())
                error = db.lastError().text();
            if (error.isEmpty() && !q.prepare(insert))
                error = q.lastError().text();
            for (int i = 0; error.isEmpty() && i < Count; ++i) {
                const int j = i + rnd.Below(static_cast<int>(regnos.size()) - i);
                std::swap(regnos[i], regnos[j]);
                const TProfile& p = kProfiles[pickProfile(rnd)];
                const bool quoted = i % 150 == 37;
                const QString name = bankName(rnd, used, quoted);
                const TCity& city = pickCity(rnd, p);
                const double sumactiv = std::max(
                    5000.0, std::round(std::exp(p.logSizeMean + city.logSize + p.logSizeSigma * rnd.Normal())));
                std::array<double, 14> shares{};
                for (std::size_t c = 0; c < shares.size(); ++c) {
                    shares[c] = p.shares[c] * std::exp(0.35 * rnd.Normal());
                    // Small lines are often simply absent from a balance sheet.
                    if (p.shares[c] < 0.02 && rnd.Uniform() < 0.4)
                        shares[c] = 0.0;
                }
                limitGroup(shares, kAssetLines);
                limitGroup(shares, kLiabilityLines);
                // A group takes at most 0.95 of a total of at least 5000, so
                // rounding its lines cannot carry it past the total.
                std::array<double, 14> amounts{};
                for (std::size_t c = 0; c < amounts.size(); ++c)
                    amounts[c] = std::round(shares[c] * sumactiv);
                // A loss in about one year out of ten.
                if (rnd.Uniform() < 0.1)
                    amounts[10] = -amounts[10];
                const int filials = std::max(
                    0, static_cast<int>(std::round(std::exp(0.55 * std::log(sumactiv / 1.0e5) + 0.6 * rnd.Normal()))) - 1);
                const int workers =
                    15 + static_cast<int>(std::round(sumactiv / 8000.0 * std::exp(0.4 * rnd.Normal())));

                q.bindValue(0, name);
                q.bindValue(1, regnos[i]);
                q.bindValue(2, filials);
                q.bindValue(3, QString::fromUtf8(city.name));
                q.bindValue(4, workers);
                q.bindValue(5, sumactiv);
                for (std::size_t c = 0; c < amounts.size(); ++c)
                    q.bindValue(6 + static_cast<int>(c), amounts[c]);
                if (!q.exec())
                    error = q.lastError().text();
            }
            q.finish();
            if (error.isEmpty() && !db.commit())
                error = db.lastError().text();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(conn);
    if (!error.isEmpty()) {
        QFile::remove(temp);
        fail(FileName, error);
    }
    QFile::remove(info.absoluteFilePath());
    if (!QFile::rename(temp, info.absoluteFilePath())) {
        QFile::remove(temp);
        fail(FileName, QStringLiteral("cannot rename the new file into place"));
    }
}

void RegisterSampleBankAlias()
{
    const QString name = QStringLiteral("SiteBanki");
    TDatabaseAliases& aliases = TDatabaseAliases::Instance();
    try {
        if (aliases.IsDefined(name))
            return;
    } catch (const Exception&) {
        return;
    }
    TDatabaseAlias alias;
    alias.Driver = QStringLiteral("QSQLITE");
    alias.DatabaseName = SampleBankDatabasePath();
    aliases.Register(name, alias);
}
