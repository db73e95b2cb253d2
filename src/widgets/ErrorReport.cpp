/*
 * Sends messages to an installed recorder or, without one, to a modal box that blocks until it is
 * closed. RunReported() turns a caught exception's what() text into an error report.
 */
#include "ErrorReport.h"

#include <QApplication>
#include <QMessageBox>

#include <exception>

namespace moravel {

namespace {

// Created on first use, so a recorder can be installed at any time; the reference lets
// SetMessageRecorder() replace it.
TMessageRecorder& Recorder()
{
    static TMessageRecorder recorder;
    return recorder;
}

QString Title()
{
    const QString name = QApplication::applicationName();
    return name.isEmpty() ? QStringLiteral("Moravel") : name;
}

}  // namespace

QString ErrorReportText(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    // "Failed" gains a full stop, "Failed!" does not. The unsigned cast makes the last byte of a
    // non-ASCII character, 0x80 or above, count as greater.
    if (!bytes.isEmpty() && static_cast<unsigned char>(bytes.back()) > '.')
        return text + QLatin1Char('.');
    return text;
}

void ShowErrorReport(const QString& text)
{
    const QString shown = ErrorReportText(text);
    if (Recorder()) {
        Recorder()(TMessageKind::Error, shown);
        return;
    }
    QMessageBox box(
        QMessageBox::Critical, Title(), shown, QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

void ShowMessage(const QString& text)
{
    if (Recorder()) {
        Recorder()(TMessageKind::Plain, text);
        return;
    }
    QMessageBox box(
        QMessageBox::NoIcon, Title(), text, QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

void RunReported(const std::function<void()>& command)
{
    try {
        command();
    } catch (const std::exception& e) {
        ShowErrorReport(QString::fromUtf8(e.what()));
    }
}

void SetMessageRecorder(TMessageRecorder recorder)
{
    Recorder() = std::move(recorder);
}

}  // namespace moravel
