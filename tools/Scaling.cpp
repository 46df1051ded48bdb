/*
 * Puts the scaling's method name and its per-field array into one object.
 */
#include "Scaling.h"

QJsonObject ScalingReport(const TScaling& scaling)
{
    QJsonObject o;
    o[QStringLiteral("method")] = ScaleMethodName(scaling.Method);
    o[QStringLiteral("fields")] = ScalingFieldsArray(scaling);
    return o;
}
