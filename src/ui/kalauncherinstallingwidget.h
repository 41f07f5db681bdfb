#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

// The launcher's one window: banner, progress bar and a one-line status text that may carry
// a link to the manual-download page. Its style sheet, banner and icon come from the
// ":/interface" collection (initUiResources). Main thread.
class KaLauncherInstallingWidget : public QWidget
{
    Q_OBJECT

public:
    explicit KaLauncherInstallingWidget(QWidget *parent = nullptr);

    // Replaces the status text (plain or rich text).
    void setInfoText(const QString &text);
    // Moves the bar, then appends the bar's own text ("42%") to the status text.
    void setProgressValue(int value);
    // Shows or hides the "Try again" button beside the status text.
    void setRetryOffered(bool offered);

signals:
    // The user pressed "Try again".
    void retryRequested();

private slots:
    void handleLinkActivated(const QString &link);

private:
    QVBoxLayout *m_layout = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QLabel *m_infoPanel = nullptr;
    QPushButton *m_retryButton = nullptr;
    QLabel *m_banner = nullptr;
};
