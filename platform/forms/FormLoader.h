// Reads a form description (our own small text format) and builds the components it names.
//
//   object Form1 : TForm1          the root: the form being initialised
//     Caption = 'Form1'            a property: int, True/False, 'string', identifier, [a, b]
//     OnCreate = FormCreate        an event: the form's Q_INVOKABLE handler of that name
//     object DBImage1 : TDBImage   a component, created by class name, owned by the form;
//       DataSource = DataSource1   a reference to another component, resolved after reading
//     end
//   end
//
// Components are created and their properties set in the order of the description; references,
// events and nested components are resolved once everything is read; then Loaded() runs on each.
// Lines starting with '#' are comments.
#pragma once

#include "platform/core/Exception.h"

#include <QString>

class QWidget;

PICBASE_DECLARE_EXCEPTION(EFormDescriptionError, Exception);

// Builds form's components from the description at resourcePath (a file or a ":/" resource).
void LoadFormDescription(QWidget* form, const QString& resourcePath);
// Same from text in memory; source names it in errors.
void LoadFormDescriptionText(QWidget* form, const QString& text, const QString& source);
