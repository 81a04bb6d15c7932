/*
 * Forwards screen clicks to the pipe's own copies of the callbacks, first printing a marker line
 * to stdout and flushing it. When a callback is null, only the line is printed.
 */
#include "pipe.h"

#include <cstdio>

namespace {
const char* const kButtonClickedLine = "Button clicked!";
const char* const kMouseClickedLine = "Mouse clicked!";
}

Pipe::Pipe(QObject* parent) : QObject(parent) {}

void Pipe::onButtonClickedEvent(int id, QString str)
{
    std::puts(kButtonClickedLine);
    std::fflush(stdout);
    if (buttonClickedCallback) {
        const QByteArray text = str.toUtf8();  // stays alive during the call
        buttonClickedCallback(id, text.constData());
    }
}

void Pipe::onMouseClickedEvent(int x, int y)
{
    std::puts(kMouseClickedLine);
    std::fflush(stdout);
    if (mouseClickedCallback)
        mouseClickedCallback(x, y);
}
