#pragma once

#include <QObject>
#include <QString>

#include "main.h"

// The bridge every panel screen holds (object name "pipe"): its controls call
// it, and it hands the codes to the host's callbacks. A pipe gets its
// callbacks copied in when its view is built and never reads the globals.
class Pipe : public QObject {
    Q_OBJECT
public:
    explicit Pipe(QObject* parent = nullptr);

    ButtonClickedCallback buttonClickedCallback = nullptr;
    MouseClickedCallback mouseClickedCallback = nullptr;

    Q_INVOKABLE void onButtonClickedEvent(int id, QString str = QString());
    Q_INVOKABLE void onMouseClickedEvent(int x, int y);
};
