#include "OnboardingView.h"

#include "ConfigStore.h"
#include "Kit.h"
#include "ModelDownloadRunner.h"
#include "SystemPaneOpener.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtGlobal>

#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
#include <QCoreApplication>
#include <QPermissions>
#endif

namespace {

QString modelSubtitle(const QString &modelSize)
{
    return QStringLiteral("Recommended: ") + modelSize
        + QStringLiteral(". This can be a large download, but stays local after it finishes.");
}

kit::WrappedLabel *secondaryText(const QString &text, QWidget *parent)
{
    auto *label = new kit::WrappedLabel(text, parent);
    kit::setTextColor(label, kit::SemanticColor::SecondaryText);
    return label;
}

// A symbol beside a text that wraps: a setup error can be long, and must never widen the window.
QWidget *warningLabel(const QString &text, QWidget *parent)
{
    auto *warning = new QWidget(parent);
    warning->setObjectName(QStringLiteral("setupErrorWarning"));
    kit::setTextColor(warning, kit::SemanticColor::Orange);
    auto *layout = new QHBoxLayout(warning);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kit::defaultSpacing);
    auto *symbol = new kit::SymbolIcon(QStringLiteral("exclamationmark.triangle.fill"), warning);
    symbol->setObjectName(QStringLiteral("setupErrorSymbol"));
    auto *label = new kit::WrappedLabel(text, warning);
    label->setObjectName(QStringLiteral("setupErrorText"));
    layout->addWidget(symbol, 0, Qt::AlignTop);
    layout->addWidget(label, 1);
    return warning;
}

QPushButton *leadingButton(const QString &objectName, const QString &text, QVBoxLayout *layout)
{
    auto *button = new QPushButton(text);
    button->setObjectName(objectName);
    layout->addWidget(button, 0, Qt::AlignLeft);
    return button;
}

} // namespace

OnboardingView::OnboardingView(ConfigStore &store, std::optional<QString> setupError, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_setupError(std::move(setupError))
    , m_systemOpener(std::make_unique<SystemPaneOpener>())
    , m_opener(m_systemOpener.get())
    , m_runner(new ModelDownloadRunner(this))
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    kit::Card::Look panelLook;
    panelLook.radius = 22;
    panelLook.fill = kit::Tone{kit::SemanticColor::Accent, 0.08};
    panelLook.outline = kit::Tone{kit::SemanticColor::Accent, 0.25};
    panelLook.outlineWidth = 1;
    panelLook.padding = 20;
    panelLook.spacing = 14;
    auto *panel = new kit::Card(panelLook, this);
    panel->setObjectName(QStringLiteral("onboardingPanel"));
    // The frame hugs its content; a taller place leaves the room below it.
    outer->addWidget(panel, 0, Qt::AlignTop);

    auto *header = new QVBoxLayout;
    header->setSpacing(6);
    auto *title = new QLabel(tr("First-run setup"), panel);
    title->setObjectName(QStringLiteral("onboardingTitle"));
    title->setTextFormat(Qt::PlainText);
    QFont titleFont = kit::font(kit::TextStyle::Title2);
    titleFont.setBold(true);
    title->setFont(titleFont);
    header->addWidget(title);
    auto *explanation = secondaryText(
        tr("Finish these one-time steps before Murmex can listen globally and type into other apps."), panel);
    explanation->setObjectName(QStringLiteral("onboardingExplanation"));
    header->addWidget(explanation);
    if (m_setupError && !m_setupError->isEmpty())
        header->addWidget(warningLabel(*m_setupError, panel));
    panel->contentLayout()->addLayout(header);

    auto *cards = new QHBoxLayout;
    cards->setSpacing(12);
    kit::Card *modelCard = setupCard(QStringLiteral("1. Download the local model"), modelSubtitle(m_store.draft().modelSize),
                                     QStringLiteral("arrow.down.circle"), [this](QVBoxLayout *content) {
                                         m_downloadButton = leadingButton(QStringLiteral("downloadButton"),
                                                                          tr("Download recommended model"), content);
                                         connect(m_downloadButton, &QPushButton::clicked, this,
                                                 &OnboardingView::downloadRecommendedModel);
                                         m_statusLabel = secondaryText(m_modelStatus, nullptr);
                                         m_statusLabel->setObjectName(QStringLiteral("modelStatus"));
                                         m_statusLabel->setFont(kit::font(kit::TextStyle::Caption));
                                         content->addWidget(m_statusLabel);
                                     });
    modelCard->setObjectName(QStringLiteral("modelCard"));
    m_modelSubtitle = modelCard->findChild<kit::WrappedLabel *>(QStringLiteral("cardSubtitle"));
    kit::Card *permissionsCard = setupCard(
        QStringLiteral("2. Enable Mac permissions"),
        QStringLiteral("macOS requires explicit trust for the global hotkey, text injection, and microphone."),
        QStringLiteral("lock.shield"), [this](QVBoxLayout *content) {
            connect(leadingButton(QStringLiteral("inputMonitoringButton"), tr("Open Input Monitoring"), content),
                    &QPushButton::clicked, this, [this] { openPrivacyPane(QStringLiteral("Privacy_ListenEvent")); });
            connect(leadingButton(QStringLiteral("accessibilityButton"), tr("Open Accessibility"), content),
                    &QPushButton::clicked, this, [this] { openPrivacyPane(QStringLiteral("Privacy_Accessibility")); });
            connect(leadingButton(QStringLiteral("microphoneButton"), tr("Request Microphone"), content),
                    &QPushButton::clicked, this, &OnboardingView::requestMicrophone);
        });
    permissionsCard->setObjectName(QStringLiteral("permissionsCard"));
    cards->addWidget(modelCard, 1, Qt::AlignTop);
    cards->addWidget(permissionsCard, 1, Qt::AlignTop);
    panel->contentLayout()->addLayout(cards);

    connect(&m_store, &ConfigStore::draftChanged, this, &OnboardingView::showModelSize);
    connect(m_runner, &ModelDownloadRunner::runningChanged, this, &OnboardingView::setDownloading);
    connect(m_runner, &ModelDownloadRunner::statusChanged, this, &OnboardingView::setModelStatus);
}

OnboardingView::~OnboardingView() = default;

kit::Card *OnboardingView::setupCard(const QString &title, const QString &subtitle, const QString &systemImage,
                                     const std::function<void(QVBoxLayout *)> &content)
{
    kit::Card::Look look;
    look.radius = 16;
    look.fill = kit::Tone{kit::SemanticColor::ControlBackground};
    look.outline = std::nullopt;
    look.padding = 16;
    look.spacing = 10;
    auto *card = new kit::Card(look, this);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    auto *heading = new kit::SymbolLabel(systemImage, title, card);
    heading->setObjectName(QStringLiteral("cardTitle"));
    heading->setFont(kit::font(kit::TextStyle::Headline));
    card->contentLayout()->addWidget(heading, 0, Qt::AlignLeft);
    auto *subtitleLabel = secondaryText(subtitle, card);
    subtitleLabel->setObjectName(QStringLiteral("cardSubtitle"));
    card->contentLayout()->addWidget(subtitleLabel);

    auto *contentLayout = new QVBoxLayout;
    contentLayout->setSpacing(8);
    // Added before it is filled, so that every control has its card as parent from the start.
    card->contentLayout()->addLayout(contentLayout);
    content(contentLayout);
    card->contentLayout()->addStretch(1);
    return card;
}

void OnboardingView::setPaneOpener(PaneOpener *opener)
{
    m_opener = opener ? opener : m_systemOpener.get();
}

void OnboardingView::setToolPath(const QString &path)
{
    m_runner->setToolPath(path);
}

void OnboardingView::downloadRecommendedModel()
{
    m_runner->start(m_store.draft().modelSize);
}

void OnboardingView::openPrivacyPane(const QString &anchor)
{
    m_opener->openPrivacyPane(anchor);
}

void OnboardingView::requestMicrophone()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    // The answer changes nothing here: the user grants the right in the system settings.
    qApp->requestPermission(QMicrophonePermission{}, this, [](const QPermission &) {});
#endif
    openPrivacyPane(QStringLiteral("Privacy_Microphone"));
}

void OnboardingView::showModelSize()
{
    m_modelSubtitle->setText(modelSubtitle(m_store.draft().modelSize));
}

void OnboardingView::setModelStatus(const QString &status)
{
    m_modelStatus = status;
    m_statusLabel->setText(status);
}

void OnboardingView::setDownloading(bool downloading)
{
    m_isDownloading = downloading;
    m_downloadButton->setText(downloading ? tr("Downloading…") : tr("Download recommended model"));
    m_downloadButton->setEnabled(!downloading);
}
