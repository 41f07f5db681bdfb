#include "kalauncherinstallingwidget.h"

#include <QDesktopServices>
#include <QFile>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

KaLauncherInstallingWidget::KaLauncherInstallingWidget(QWidget *parent)
    : QWidget(parent)
{
    // A style sheet that cannot be opened leaves the window unstyled; nothing is reported.
    QFile styleSheetFile(QStringLiteral(":/interface/launcher.qss"));
    QString styleSheetText;
    if (styleSheetFile.open(QIODevice::ReadOnly)) {
        // Decoding from the raw pointer stops at the first NUL byte, if any.
        styleSheetText = QString::fromUtf8(styleSheetFile.readAll().constData());
        styleSheetFile.close();
    }
    setStyleSheet(styleSheetText);

    setWindowFlags(Qt::WindowCloseButtonHint);
    setFixedHeight(450);
    setFixedWidth(768);

    m_banner = new QLabel(this);
    m_banner->setObjectName(QStringLiteral("banner"));

    m_progressBar = new QProgressBar(this);
    m_progressBar->setTextVisible(false);

    m_infoPanel = new QLabel(this);
    m_infoPanel->setObjectName(QStringLiteral("infoPanel"));
    m_infoPanel->setContentsMargins(35, 0, 0, 0);
    connect(m_infoPanel, &QLabel::linkActivated, this, &KaLauncherInstallingWidget::handleLinkActivated);

    // At the right end of the status line, inside it: the window keeps its three rows.
    m_retryButton = new QPushButton(QObject::tr("Try again"), m_infoPanel);
    m_retryButton->setObjectName(QStringLiteral("retryButton"));
    m_retryButton->hide();
    connect(m_retryButton, &QPushButton::clicked, this, &KaLauncherInstallingWidget::retryRequested);
    auto *statusRow = new QHBoxLayout(m_infoPanel);
    statusRow->setContentsMargins(0, 0, 35, 0);
    statusRow->addStretch();
    statusRow->addWidget(m_retryButton);

    m_layout = new QVBoxLayout;
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_layout->addWidget(m_banner);
    m_layout->addWidget(m_progressBar);
    m_layout->addWidget(m_infoPanel);
    setLayout(m_layout);

    setWindowIcon(QIcon(QStringLiteral(":/interface/Vanto_Icon.png")));
}

void KaLauncherInstallingWidget::setInfoText(const QString &text)
{
    m_infoPanel->setText(text);
}

void KaLauncherInstallingWidget::setProgressValue(int value)
{
    // QProgressBar ignores a value outside its range; its current text is appended anyway,
    // and that text is empty while the bar has never held a value in range.
    m_progressBar->setValue(value);
    m_infoPanel->setText(m_infoPanel->text() + m_progressBar->text());
}

void KaLauncherInstallingWidget::setRetryOffered(bool offered)
{
    m_retryButton->setVisible(offered);
}

void KaLauncherInstallingWidget::handleLinkActivated(const QString &link)
{
    // The outcome is ignored: a page the desktop cannot open leaves the window as it is.
    QDesktopServices::openUrl(QUrl(link, QUrl::TolerantMode));
}
