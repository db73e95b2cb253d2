#pragma once
// The application's standard error report and its plain messages. Tests
// replace the message boxes with a recorder.
#include <QString>

#include <functional>

class QWidget;

namespace moravel {

enum class TMessageKind { Error, Plain };

// Shows `text` in a critical message box titled with the application title
// ("Moravel"), a full stop appended when the text's last byte sorts after "."
// in byte order.
void ShowErrorReport(const QString& text);
// A message box without icon ("Unsupported image file, or not an image!").
void ShowMessage(const QString& text);

// The text the error report shows for `text`.
QString ErrorReportText(const QString& text);

// Runs `command`; an exception that leaves it goes to the error report and
// the program keeps running, as the forms library's message loop did.
void RunReported(const std::function<void()>& command);

using TMessageRecorder = std::function<void(TMessageKind, const QString&)>;
// Installs a recorder instead of the message boxes (an empty one restores them).
void SetMessageRecorder(TMessageRecorder recorder);

}  // namespace moravel
