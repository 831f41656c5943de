// Reading the window's log pane in tests.
#pragma once

#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace restarter_test {

// The "HH:MM:SS  " time stamp the log puts before every message.
inline const QRegularExpression& log_stamp() {
    static const QRegularExpression stamp("^([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]  ");
    return stamp;
}

// The log's lines as shown, stamps included.
inline QStringList log_lines(const QPlainTextEdit& log) {
    return log.toPlainText().split('\n', Qt::SkipEmptyParts);
}

// The log's messages: its lines without their time stamps.
inline QStringList log_messages(const QPlainTextEdit& log) {
    QStringList messages;
    for (const QString& line : log_lines(log)) {
        messages << QString(line).remove(log_stamp());
    }
    return messages;
}

} // namespace restarter_test
