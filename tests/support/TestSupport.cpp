#include "TestSupport.h"

#include "SysUtils.h"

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
