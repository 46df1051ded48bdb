#include "TestSupport.h"

#include "SysUtils.h"

#include <QFile>

#include <gtest/gtest.h>

QString MessageOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Exception& e) {
        return e.Message();
    }
    return QStringLiteral("(no exception)");
}

std::string MessageText(const std::function<void()>& action)
{
    return MessageOf(action).toStdString();
}

QByteArray ReadTestData(const char* dir, const QString& name)
{
    QFile file(QString::fromUtf8(dir) + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read test data " << file.fileName().toStdString();
        return {};
    }
    return file.readAll();
}

QString PostgresTestAlias() { return qEnvironmentVariable("SARNOVEL_TEST_PG_ALIAS"); }

QByteArray ReadFileBytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void WriteFileBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        ADD_FAILURE() << "cannot write " << path.toStdString();
}
