/*
 * Ties component ownership to the QObject parent; Owner gives null when there is no parent or it
 * is no TComponent.
 */
#include "Classes.h"

TComponent::TComponent(TComponent* AOwner) : QObject(AOwner) {}

TComponent::~TComponent() = default;

TComponent* TComponent::Owner() const
{
    return qobject_cast<TComponent*>(parent());
}
