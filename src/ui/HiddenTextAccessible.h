#pragma once

namespace velmora::ui {

// What assistive technology reads of a text field whose text is hidden (a password field):
//  - its name, as for any other field. Qt Quick 6.4 withholds a field's Accessible.name while it
//    hides its text (the Accessible attached object answers an empty name as long as its
//    passwordEdit state is set, and the text input sets that state whenever accessibility is on),
//    so a screen reader heard a nameless "password text". Such a field gives its name in a property
//    of its own, `accessibleName`, which is read instead;
//  - its text, as it is shown: one mask character per character. Qt Quick hands the real text to
//    the text interface.
// A field that shows its text is read as Qt Quick reads it. Installed once per program by
// configureApplication().
void installHiddenTextAccessibility();

} // namespace velmora::ui
