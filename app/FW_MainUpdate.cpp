#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <exception>

#include "app/FW_Main.h"
#include "ui/FW_ReaderListBox.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/WideText.h"
#include "support/FW_Language.h"
#include "support/FW_Log.h"
#endif

// The window while an update runs: the engine on its own thread, its
// progress brought to the window's thread, and closing or shutting down held
// off until the reader is safe.

void TFWTestForm::BeginItemUpdate(const std::string& Text, int Index) {
    ReaderListBox->Model().BeginItemUpdate(Text, Index);
}

void TFWTestForm::EndItemUpdate() {
    ReaderListBox->Model().EndItemUpdate();
}

void TFWTestForm::SetUpdateProgress(int Percent) {
    // From the engine's thread: the list is the window's, so the value goes
    // to the window's thread, in order with the rest of its messages.
    QMetaObject::invokeMethod(this, [this, Percent] { ShowUpdateProgress(Percent); });
}

void TFWTestForm::ShowUpdateProgress(int Percent) {
    ReaderListBox->Model().SetUpdateProgress(Percent);
}

void TFWTestForm::SetListEnabled(bool Enabled) {
    ReaderListBox->Model().SetEnabled(Enabled);
#ifdef _WIN32
    // The list comes back when the update has ended: a shut-down may go on.
    if (Enabled && shutdownBlocked_) {
        ShutdownBlockReasonDestroy(reinterpret_cast<HWND>(winId()));
        shutdownBlocked_ = false;
    }
#endif
}

void TFWTestForm::ServeMessages() {
    QCoreApplication::processEvents();
}

void TFWTestForm::SetBusy(bool Busy) {
    if (Busy)
        busy_.emplace();
    else
        busy_.reset();
}

void TFWTestForm::closeEvent(QCloseEvent* event) {
    if (controller_ && controller_->Updating())
        event->ignore();
    else
        QWidget::closeEvent(event);
}

#ifdef _WIN32
bool TFWTestForm::nativeEvent(const QByteArray& EventType, void* Message, qintptr* Result) {
    const MSG* message = static_cast<const MSG*>(Message);
    if (message->message == WM_QUERYENDSESSION && controller_ && controller_->Updating()) {
        const HWND window = reinterpret_cast<HWND>(winId());
        shutdownBlocked_ = ShutdownBlockReasonCreate(
            window, platform::WideFromUtf8(LangText(ltDoNotDisconnect)).c_str());
        WriteLog("Shut-down asked to wait: a reader is being updated.");
        *Result = FALSE;
        return true;
    }
    return QWidget::nativeEvent(EventType, Message, Result);
}
#endif

void TFWTestForm::RunEngine(const std::function<void()>& Work) {
    // An update's waits and its flash pages take minutes; on the window's
    // own thread they would keep screen readers and the window's painting
    // waiting between two progress steps. The window's thread serves its
    // messages here instead until the engine is done. What the window does
    // meanwhile touches no reader: the list shows the copy taken when the
    // update began, and its timer, its buttons and the filter's refresh
    // stay off while the update runs.
    std::exception_ptr failure;
    QEventLoop loop;
    std::unique_ptr<QThread> engine(QThread::create([&] {
        try {
            Work();
        } catch (...) {
            failure = std::current_exception();
        }
    }));
    connect(engine.get(), &QThread::finished, &loop, &QEventLoop::quit);
    engine->start();
    loop.exec();
    // The loop also ends when the program is asked to quit; the engine
    // finishes its update all the same.
    engine->wait();
    if (failure)
        std::rethrow_exception(failure);
}
