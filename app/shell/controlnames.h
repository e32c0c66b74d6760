// Every widget a test or a tool looks for carries a name that says what it is (its object
// name). Where the design numbers a control (the dialogs' controls, the events list), the
// number goes with it as the property "controlId", so that both stay findable.
#pragma once

#include <QString>
#include <QVariant>
#include <QWidget>

inline constexpr char kControlIdProperty[] = "controlId";

inline void NameControl(QWidget* pWidget, const char* pszName, int iControlId) {
  pWidget->setObjectName(QString::fromLatin1(pszName));
  pWidget->setProperty(kControlIdProperty, iControlId);
}
