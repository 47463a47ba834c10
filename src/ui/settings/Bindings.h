#pragma once

#include "config/ConfigDraft.h"

#include <QList>
#include <QString>

class ConfigStore;
class QAbstractButton;
class QAbstractSlider;
class QComboBox;
class QLineEdit;

// Ties one control to one field of the store's draft. The control shows the field after every published change
// of the draft and writes the field through the store on each change the user makes; updates coming from the
// store never write back. The view keeps no copy of the value: the store's draft is the only one.
// Each binding lives as long as the control; the store must outlive it.
namespace settings {

// One entry of a picker: the text shown and the value stored in the field.
struct Option {
    QString text;
    QString value;
};

// Fills picker with options, in order. The picker selects the option whose value equals the field exactly and
// shows no selection (index -1) when none does; the field keeps such a value until the user chooses an option.
void bindPicker(QComboBox *picker, ConfigStore &store, QString ConfigDraft::*field, const QList<Option> &options);

// A check box or any checkable button; each click writes the new state.
void bindToggle(QAbstractButton *toggle, ConfigStore &store, bool ConfigDraft::*field);

// A continuous slider over [minimum, maximum], written while dragged. The slider gets a fine integer scale
// (sliderResolution steps); arrow keys move a hundredth of the range, Page Up and Down a tenth, and on a
// kit::Slider 0.01 and 0.1 of the setting's value, to the next multiple of them. A field outside
// the range is drawn at the nearer end and left as it is until the user moves the knob.
inline constexpr int sliderResolution = 10000;
void bindSlider(QAbstractSlider *slider, ConfigStore &store, double ConfigDraft::*field, double minimum, double maximum);

// A single-line text field; every keystroke writes the whole text, untrimmed.
void bindTextField(QLineEdit *field, ConfigStore &store, QString ConfigDraft::*member);

} // namespace settings
