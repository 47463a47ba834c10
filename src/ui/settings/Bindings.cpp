#include "ui/settings/Bindings.h"

#include "config/ConfigStore.h"
#include "ui/kit/Controls.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QComboBox>
#include <QLineEdit>
#include <QSignalBlocker>

#include <algorithm>
#include <cmath>
#include <limits>

namespace settings {

void bindPicker(QComboBox *picker, ConfigStore &store, QString ConfigDraft::*field, const QList<Option> &options)
{
    {
        const QSignalBlocker blocker(picker);
        picker->clear();
        for (const Option &option : options)
            picker->addItem(option.text, option.value);
    }
    auto show = [picker, &store, field] {
        const QSignalBlocker blocker(picker);
        picker->setCurrentIndex(
            picker->findData(store.draft().*field, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive));
    };
    show();
    QObject::connect(&store, &ConfigStore::draftChanged, picker, show);
    // activated() comes only from the user (menu, keys, wheel), never from setCurrentIndex().
    QObject::connect(picker, &QComboBox::activated, &store, [picker, &store, field](int index) {
        if (index >= 0)
            store.setField(field, picker->itemData(index).toString());
    });
}

void bindToggle(QAbstractButton *toggle, ConfigStore &store, bool ConfigDraft::*field)
{
    toggle->setCheckable(true);
    auto show = [toggle, &store, field] {
        const QSignalBlocker blocker(toggle);
        toggle->setChecked(store.draft().*field);
    };
    show();
    QObject::connect(&store, &ConfigStore::draftChanged, toggle, show);
    QObject::connect(toggle, &QAbstractButton::clicked, &store,
                     [&store, field](bool checked) { store.setField(field, checked); });
}

void bindSlider(QAbstractSlider *slider, ConfigStore &store, double ConfigDraft::*field, double minimum, double maximum)
{
    {
        const QSignalBlocker blocker(slider);
        slider->setRange(0, sliderResolution);
        slider->setSingleStep(sliderResolution / 100);
        slider->setPageStep(sliderResolution / 10);
        slider->setTracking(true);
    }
    auto *scaled = qobject_cast<kit::Slider *>(slider);
    if (scaled) {
        scaled->setScale(minimum, maximum);
        // The file keeps two decimals and a screen reader speaks two: a key press is one of them.
        scaled->setKeyStep(0.01);
    }
    const double span = maximum - minimum;
    auto show = [slider, &store, field, minimum, span] {
        const double value = store.draft().*field;
        // NaN has no place on the scale; it stands at the left end like any value below the range.
        const double fraction = std::isnan(value) ? 0.0 : std::clamp((value - minimum) / span, 0.0, 1.0);
        const QSignalBlocker blocker(slider);
        slider->setValue(int(std::lround(fraction * sliderResolution)));
    };
    show();
    QObject::connect(&store, &ConfigStore::draftChanged, slider, show);
    // With the store's updates blocked, valueChanged() is the user's move (drag, click, keys, wheel).
    QObject::connect(
        slider, &QAbstractSlider::valueChanged, &store, [&store, field, minimum, maximum, span, scaled](int position) {
            const double value = scaled ? scaled->scaledValue() : minimum + span * (double(position) / sliderResolution);
            store.setField(field, std::clamp(value, minimum, maximum));
        });
}

void bindTextField(QLineEdit *field, ConfigStore &store, QString ConfigDraft::*member)
{
    // The default limit would cut a long value on display and then write the cut text back on the next keystroke.
    field->setMaxLength(std::numeric_limits<int>::max());
    auto show = [field, &store, member] {
        const QString &value = store.draft().*member;
        // Setting the same text again would move the caret to the end while the user types in the middle.
        if (field->text() != value) {
            const QSignalBlocker blocker(field);
            field->setText(value);
        }
    };
    show();
    QObject::connect(&store, &ConfigStore::draftChanged, field, show);
    QObject::connect(field, &QLineEdit::textEdited, &store,
                     [&store, member](const QString &text) { store.setField(member, text); });
}

} // namespace settings
