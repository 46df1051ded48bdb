#pragma once
// The component model: components with an owner that frees them, names,
// notification events.

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

using TObject = QObject;

/// An event callback taking the sending component.
using TNotifyEvent = std::function<void(TObject* Sender)>;

/// Base of every component. The owner is the QObject parent: it frees the
/// components it owns when it is destroyed. A component without owner is
/// freed by its creator.
class TComponent : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Name READ Name WRITE setName)
public:
    explicit TComponent(TComponent* AOwner = nullptr);
    ~TComponent() override;

    TComponent* Owner() const;
    QString Name() const { return objectName(); }
    void setName(const QString& value) { setObjectName(value); }
};

/// Frees a component (or any object) and clears the pointer, like FreeAndNil.
template <typename T>
void FreeAndNil(T*& object)
{
    T* tmp = object;
    object = nullptr;
    delete tmp;
}
