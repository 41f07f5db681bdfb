#include "kalauncherinstallingwidget.h"

#include <QDesktopServices>
#include <QLabel>
#include <QProgressBar>
#include <QUrl>
#include <QVBoxLayout>

KaLauncherInstallingWidget::KaLauncherInstallingWidget(QWidget *parent)
    : QWidget(parent)
{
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

    m_layout = new QVBoxLayout;
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_layout->addWidget(m_banner);
    m_layout->addWidget(m_progressBar);
    m_layout->addWidget(m_infoPanel);
    setLayout(m_layout);
}

void KaLauncherInstallingWidget::setInfoText(const QString &text)
{
    m_infoPanel->setText(text);
}

void KaLauncherInstallingWidget::setProgressValue(int value)
{
    m_progressBar->setValue(value);
    m_infoPanel->setText(m_infoPanel->text() + m_progressBar->text());
}

void KaLauncherInstallingWidget::handleLinkActivated(const QString &link)
{
    QDesktopServices::openUrl(QUrl(link, QUrl::TolerantMode));
}
