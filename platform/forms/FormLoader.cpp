/*
 * Turns form description text into live components in two stages. Parse reads the lines into a
 * tree of nodes, stopping at the first error, and Builder walks that tree, creating objects
 * through ClassRegistry and writing their properties through Qt's meta-object data. References,
 * events and nested non-widget components are put on lists during the walk and settled after it,
 * so a description may name a component that appears further down.
 */
#include "platform/forms/FormLoader.h"

#include "platform/core/Component.h"
#include "platform/forms/Controls.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QRegularExpression>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <vector>

namespace {

// The number counts for Int alone and stays 0 otherwise, while text is filled for each kind, so
// code that looks only at text also works for integers.
struct Token {
    enum Kind { Int, String, Ident, Set } kind = Ident;
    QString text;      // identifier, string contents, or joined set members
    qlonglong number = 0;
};

struct Property {
    QString name;
    Token value;
    int line = 0;
};

// One object block. A node owns its children; object is a borrowed pointer, null until Builder
// supplies the form or a created component.
struct Node {
    QString name;
    QString className;
    int line = 0;
    std::vector<Property> properties;
    std::vector<std::unique_ptr<Node>> children;
    QObject* object = nullptr;
};

[[noreturn]] void Fail(const QString& source, int line, const QString& what)
{
    throw EFormDescriptionError(QStringLiteral("%1(%2): %3").arg(source).arg(line).arg(what));
}

Token ParseValue(const QString& raw, const QString& source, int line)
{
    const QString v = raw.trimmed();
    Token t;
    if (v.startsWith(QLatin1Char('\''))) {
        // 'text' with '' standing for one quote.
        QString out;
        // Starts past the opening quote. For 'It''s' the quote at index 3 is followed by another,
        // so one quote is kept and i jumps to 5; the quote at index 6 is the last character and
        // ends the text as It's. Two quotes alone give an empty string.
        int i = 1;
        for (;;) {
            if (i >= v.size())
                Fail(source, line, QStringLiteral("unterminated string"));
            const QChar c = v[i];
            if (c == QLatin1Char('\'')) {
                if (i + 1 < v.size() && v[i + 1] == QLatin1Char('\'')) {
                    out += c;
                    i += 2;
                    continue;
                }
                if (i + 1 != v.size())
                    Fail(source, line, QStringLiteral("text after string"));
                break;
            }
            out += c;
            ++i;
        }
        t.kind = Token::String;
        t.text = out;
        return t;
    }
    if (v.startsWith(QLatin1Char('['))) {
        if (!v.endsWith(QLatin1Char(']')))
            Fail(source, line, QStringLiteral("unterminated set"));
        QStringList members;
        // The bar is the separator keysToValue expects: [fsBold, fsItalic] becomes
        // fsBold|fsItalic. An empty pair of brackets gives an empty text, which is still a valid
        // Set.
        for (const QString& m : v.mid(1, v.size() - 2).split(QLatin1Char(','), Qt::SkipEmptyParts))
            members << m.trimmed();
        t.kind = Token::Set;
        t.text = members.join(QLatin1Char('|'));
        return t;
    }
    bool ok = false;
    // Base 10 with an optional sign. A value such as 0x10, or one too large for 64 bits, fails
    // here and then also fails the identifier pattern, so it is reported as a bad value.
    const qlonglong n = v.toLongLong(&ok);
    if (ok) {
        t.kind = Token::Int;
        t.number = n;
        t.text = v;
        return t;
    }
    static const QRegularExpression ident(QStringLiteral("^[A-Za-z_][A-Za-z0-9_.]*$"));
    if (!ident.match(v).hasMatch())
        Fail(source, line, QStringLiteral("bad value '%1'").arg(v));
    // True and False arrive as identifiers too; they get their meaning only when the target
    // property turns out to be a bool.
    t.kind = Token::Ident;
    t.text = v;
    return t;
}

std::unique_ptr<Node> Parse(const QString& text, const QString& source)
{
    static const QRegularExpression objectLine(
        QStringLiteral("^object\\s+([A-Za-z_][A-Za-z0-9_]*)\\s*:\\s*([A-Za-z_][A-Za-z0-9_]*)$"));
    static const QRegularExpression propertyLine(QStringLiteral("^([A-Za-z_][A-Za-z0-9_.]*)\\s*=\\s*(.+)$"));
    std::unique_ptr<Node> root;
    // The open objects, innermost last. The plain pointers stay valid while the child vectors
    // grow, because each node lives in its own heap block and only the owning unique_ptr moves.
    std::vector<Node*> stack;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const int lineNo = i + 1;
        // Trimming makes indentation free and also drops the carriage return of CRLF files. A '#'
        // counts as a comment only at the start of the line; after a value it is read as part of
        // that value.
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (const auto m = objectLine.match(line); m.hasMatch()) {
            auto node = std::make_unique<Node>();
            node->name = m.captured(1);
            node->className = m.captured(2);
            node->line = lineNo;
            Node* raw = node.get();
            if (stack.empty()) {
                // An empty stack with a root already present means the first object was closed, so
                // this one would be its sibling.
                if (root)
                    Fail(source, lineNo, QStringLiteral("a second root object"));
                root = std::move(node);
            } else {
                stack.back()->children.push_back(std::move(node));
            }
            stack.push_back(raw);
        } else if (line == QLatin1String("end")) {
            if (stack.empty())
                Fail(source, lineNo, QStringLiteral("'end' without 'object'"));
            stack.pop_back();
        } else if (const auto p = propertyLine.match(line); p.hasMatch()) {
            if (stack.empty())
                Fail(source, lineNo, QStringLiteral("property outside an object"));
            // The value is parsed right away, so a malformed one is reported with its own line;
            // whether it suits the property is checked later by Builder.
            stack.back()->properties.push_back({p.captured(1), ParseValue(p.captured(2), source, lineNo), lineNo});
        } else {
            Fail(source, lineNo, QStringLiteral("cannot read '%1'").arg(line));
        }
    }
    if (!root)
        Fail(source, 1, QStringLiteral("no object"));
    if (!stack.empty())
        Fail(source, lines.size(), QStringLiteral("missing 'end'"));
    return root;
}

// Whether a font family can be used. Faces of the Windows family that Debian ships for Wine
// (fonts-wine) are outside the system's font folders, so they are added from there when needed.
bool FontFamilyAvailable(const QString& family)
{
    // Asked first so that a font file is loaded only for a family the system does not already
    // offer.
    if (QFontDatabase::families().contains(family, Qt::CaseInsensitive))
        return true;
    static const char* const kExtraFolders[] = {"/usr/share/wine/fonts"};
    for (const char* folder : kExtraFolders) {
        const QString path = QStringLiteral("%1/%2.ttf").arg(QLatin1String(folder), family.toLower());
        // The family list is read again after loading, since the name inside the font file
        // decides, not the file name. The file name is the lower-case family: Sample is looked for
        // as sample.ttf.
        if (QFile::exists(path) && QFontDatabase::addApplicationFont(path) >= 0)
            return QFontDatabase::families().contains(family, Qt::CaseInsensitive);
    }
    return false;
}

// Builds one form from one parsed tree. The steps in Build depend on each other's results and must
// keep their order.
class Builder {
public:
    Builder(QWidget* form, QString source) : form_(form), source_(std::move(source)) {}

    void Build(Node& root)
    {
        // The root stands for the form that already exists, so it is not created and not put in
        // order_; that is why the form is handled separately below and in Lookup.
        root.object = form_;
        MarkLoading(form_, true);
        SetProperties(root);
        for (auto& child : root.children)
            Create(*child, form_, nullptr);
        // Every object exists by now, so a target may stand before or after the component that
        // refers to it.
        for (auto& deferred : references_)
            ResolveReference(deferred);
        for (auto& deferred : events_)
            BindEvent(deferred);
        // Adoption waits until the child has its properties, references and events, so the parent
        // receives it fully set up.
        for (auto& [parent, child] : nested_) {
            auto* hooks = dynamic_cast<TComponentHooks*>(parent);
            if (!hooks || !hooks->AdoptChild(child))
                Fail(source_, 0, QStringLiteral("%1 cannot hold %2").arg(parent->objectName(), child->objectName()));
        }
        ApplyTabOrder();
        // All loading marks are cleared before the first Loaded call, so a component that looks at
        // another one from Loaded does not find it still marked. Loaded then runs in creation
        // order, parents before their children and the form last.
        for (QObject* obj : order_)
            MarkLoading(obj, false);
        MarkLoading(form_, false);
        for (QObject* obj : order_)
            if (auto* hooks = dynamic_cast<TComponentHooks*>(obj))
                hooks->Loaded();
        if (auto* hooks = dynamic_cast<TComponentHooks*>(static_cast<QObject*>(form_)))
            hooks->Loaded();
    }

private:
    struct Deferred {
        QObject* object;
        Property property;
    };

    static void MarkLoading(QObject* obj, bool loading)
    {
        // The hooks are a separate interface beside QObject, hence the dynamic_cast; an object
        // without them is skipped.
        if (auto* hooks = dynamic_cast<TComponentHooks*>(obj))
            hooks->SetLoading(loading);
    }

    // Creates the component of a node, then its children, depth first. parentWidget is the nearest
    // enclosing widget; parentComponent is set only when the direct parent is not a widget.
    void Create(Node& node, QWidget* parentWidget, QObject* parentComponent)
    {
        QObject* obj = ClassRegistry::Create(node.className, form_);
        if (!obj)
            Fail(source_, node.line, QStringLiteral("class %1 not found").arg(node.className));
        obj->setObjectName(node.name);
        // A widget goes into the nearest enclosing widget even when its direct parent is a
        // non-visual component. Only non-widgets inside non-widgets wait in nested_ for adoption.
        if (obj->isWidgetType()) {
            static_cast<QWidget*>(obj)->setParent(parentWidget);
        } else if (parentComponent) {
            nested_.emplace_back(parentComponent, obj);
        }
        MarkLoading(obj, true);
        node.object = obj;
        // Recorded before the children are created, which keeps parents ahead of children in
        // order_.
        order_.push_back(obj);
        // The form holds a published member for each component it knows by name.
        const QByteArray memberName = node.name.toLatin1();
        // This lookup is case-sensitive, and a component without a matching member is no error. A
        // property that happens to share the name but is not an object pointer is left alone.
        const int memberIndex = form_->metaObject()->indexOfProperty(memberName.constData());
        if (memberIndex >= 0) {
            const QMetaProperty member = form_->metaObject()->property(memberIndex);
            if (member.metaType().flags() & QMetaType::PointerToQObject) {
                // The conversion from QObject* checks the real class, so a member declared as
                // another type is refused instead of receiving a wrong pointer.
                QVariant v = QVariant::fromValue(obj);
                if (!v.convert(member.metaType()) || !member.write(form_, v))
                    Fail(source_, node.line, QStringLiteral("%1 is not a %2").arg(node.name, QString::fromLatin1(member.typeName())));
            }
        }
        SetProperties(node);
        for (auto& child : node.children) {
            // A non-widget hands its own parent widget on to its children.
            QWidget* w = obj->isWidgetType() ? static_cast<QWidget*>(obj) : parentWidget;
            Create(*child, w, obj->isWidgetType() ? nullptr : obj);
        }
    }

    void SetProperties(Node& node)
    {
        for (const Property& p : node.properties)
            SetProperty(node.object, p);
    }

    // Writes one property at once, or puts it on a list when it is a reference or an event. The
    // kind of the target property decides how the token is read.
    void SetProperty(QObject* obj, const Property& p)
    {
        if (p.name.startsWith(QLatin1String("Font."))) {
            SetFont(obj, p);
            return;
        }
        const QMetaObject* meta = obj->metaObject();
        const int index = meta->indexOfProperty(p.name.toLatin1().constData());
        if (index < 0) {
            // A declared property wins over an event of the same name. Whether the component
            // really has the event is found out later, in BindEvent.
            if (p.name.startsWith(QLatin1String("On")) && p.value.kind == Token::Ident) {
                events_.push_back({obj, p});
                return;
            }
            Fail(source_, p.line, QStringLiteral("%1 has no property %2").arg(obj->objectName(), p.name));
        }
        const QMetaProperty prop = meta->property(index);
        if (prop.metaType().flags() & QMetaType::PointerToQObject) {
            references_.push_back({obj, p});
            return;
        }
        QVariant value;
        const Token& t = p.value;
        // Tested before the enum case because Qt reports a flag property as an enum type as well.
        if (prop.isFlagType() && (t.kind == Token::Set || t.kind == Token::Ident)) {
            // An unknown key makes keysToValue return -1. An empty set is let through and written
            // as 0, no flags.
            const int v = prop.enumerator().keysToValue(t.text.toLatin1().constData());
            if (v < 0 && !t.text.isEmpty())
                Fail(source_, p.line, QStringLiteral("bad value for %1").arg(p.name));
            value = t.text.isEmpty() ? 0 : v;
        } else if (prop.isEnumType() && t.kind == Token::Ident) {
            bool ok = false;
            const int v = prop.enumerator().keyToValue(t.text.toLatin1().constData(), &ok);
            if (!ok)
                Fail(source_, p.line, QStringLiteral("bad value %1 for %2").arg(t.text, p.name));
            value = v;
        } else if (prop.metaType().id() == QMetaType::QColor) {
            QColor c;
            if (t.kind == Token::Ident && ColorFromName(t.text, &c))
                value = c;
            else if (t.kind == Token::Int)
                value = QColor::fromRgb(static_cast<QRgb>(t.number));
            else
                Fail(source_, p.line, QStringLiteral("bad colour %1").arg(t.text));
        } else if (prop.metaType().id() == QMetaType::Bool) {
            // Case matters, and only the text is compared, so a quoted 'True' passes too.
            if (t.text != QLatin1String("True") && t.text != QLatin1String("False"))
                Fail(source_, p.line, QStringLiteral("%1 needs True or False").arg(p.name));
            value = t.text == QLatin1String("True");
        } else if (prop.metaType().id() == QMetaType::QStringList) {
            // The whole text becomes a single list entry; it is not split.
            value = QStringList{t.text};
        } else if (t.kind == Token::Int) {
            value = t.number;
        } else {
            value = t.text;
        }
        // Remaining types rely on write to convert the number or text, and it returns false when
        // it cannot.
        if (!prop.write(obj, value))
            Fail(source_, p.line, QStringLiteral("cannot set %1.%2").arg(obj->objectName(), p.name));
    }

    // Changes one aspect of the widget's current font and sets it back, so successive Font lines
    // add up. Charset and Color are accepted but change nothing in the font.
    void SetFont(QObject* obj, const Property& p)
    {
        if (!obj->isWidgetType())
            Fail(source_, p.line, QStringLiteral("%1 has no font").arg(obj->objectName()));
        auto* w = static_cast<QWidget*>(obj);
        QFont f = w->font();
        const QString key = p.name.mid(5);
        if (key == QLatin1String("Name")) {
            // The face named, or the system's sans-serif face where it is not installed.
            if (FontFamilyAvailable(p.value.text))
                f.setFamilies({p.value.text});
            else
                f.setStyleHint(QFont::SansSerif);
        } else if (key == QLatin1String("Height")) {
            // A negative height is the character height in pixels.
            const int px = static_cast<int>(p.value.number < 0 ? -p.value.number : p.value.number);
            // Zero, which a non-integer value also yields, leaves the size as it was; -13 sets 13
            // pixels.
            if (px > 0)
                f.setPixelSize(px);
        } else if (key == QLatin1String("Style")) {
            // The style is replaced as a whole: [fsBold] turns bold on and the other three off,
            // and an empty set clears all four.
            const QString s = p.value.text;
            f.setBold(s.contains(QLatin1String("fsBold")));
            f.setItalic(s.contains(QLatin1String("fsItalic")));
            f.setUnderline(s.contains(QLatin1String("fsUnderline")));
            f.setStrikeOut(s.contains(QLatin1String("fsStrikeOut")));
        } else if (key != QLatin1String("Charset") && key != QLatin1String("Color")) {
            Fail(source_, p.line, QStringLiteral("unknown font property %1").arg(key));
        }
        w->setFont(f);
    }

    // Finds the form or a created component without regard to case. If names repeat, the form
    // comes first and then the earliest created. Returns null when nothing matches.
    QObject* Lookup(const QString& name) const
    {
        if (name.compare(form_->objectName(), Qt::CaseInsensitive) == 0)
            return form_;
        for (QObject* obj : order_)
            if (obj->objectName().compare(name, Qt::CaseInsensitive) == 0)
                return obj;
        return nullptr;
    }

    void ResolveReference(const Deferred& d)
    {
        const QMetaObject* meta = d.object->metaObject();
        // The index needs no check, because SetProperty defers a reference only after finding the
        // property.
        const QMetaProperty prop = meta->property(meta->indexOfProperty(d.property.name.toLatin1().constData()));
        QObject* target = Lookup(d.property.value.text);
        if (!target)
            Fail(source_, d.property.line, QStringLiteral("component %1 not found").arg(d.property.value.text));
        QVariant v = QVariant::fromValue(target);
        if (!v.convert(prop.metaType()) || !prop.write(d.object, v))
            Fail(source_, d.property.line,
                 QStringLiteral("%1 cannot be assigned to %2.%3")
                     .arg(target->objectName(), d.object->objectName(), d.property.name));
    }

    void BindEvent(const Deferred& d)
    {
        const QByteArray handler = d.property.value.text.toLatin1();
        const QMetaObject* meta = form_->metaObject();
        // Only a handler taking a single QObject* matches, and its name is case-sensitive, unlike
        // component names.
        const int index = meta->indexOfMethod(QMetaObject::normalizedSignature(handler + "(QObject*)").constData());
        if (index < 0)
            Fail(source_, d.property.line, QStringLiteral("handler %1 not found").arg(d.property.value.text));
        const QMetaMethod method = meta->method(index);
        QWidget* form = form_;
        // The direct call runs the handler to its end before the event returns. The callback keeps
        // a plain pointer to the form, so it must not be called once the form is gone.
        TNotifyEvent call = [form, method](QObject* sender) { method.invoke(form, Qt::DirectConnection, Q_ARG(QObject*, sender)); };
        auto* hooks = dynamic_cast<TComponentHooks*>(d.object);
        if (!hooks || !hooks->SetEvent(d.property.name, std::move(call)))
            Fail(source_, d.property.line, QStringLiteral("%1 has no event %2").arg(d.object->objectName(), d.property.name));
    }

    void ApplyTabOrder()
    {
        std::vector<TCustomControl*> controls;
        for (QObject* obj : order_)
            if (auto* c = qobject_cast<TCustomControl*>(obj); c && c->TabOrder() >= 0)
                controls.push_back(c);
        // The stable sort keeps description order among equal values. With A=2, B=0 and C=1 the
        // chain becomes B, C, A; controls with a negative TabOrder were left out above.
        std::stable_sort(controls.begin(), controls.end(),
                         [](TCustomControl* a, TCustomControl* b) { return a->TabOrder() < b->TabOrder(); });
        for (size_t i = 1; i < controls.size(); ++i)
            QWidget::setTabOrder(controls[i - 1], controls[i]);
    }

    QWidget* form_;
    QString source_;
    // Created objects in creation order, without the form; borrowed pointers.
    std::vector<QObject*> order_;
    std::vector<Deferred> references_;
    std::vector<Deferred> events_;
    // Pairs of parent and child, both non-widgets.
    std::vector<std::pair<QObject*, QObject*>> nested_;
};

}  // namespace

void LoadFormDescriptionText(QWidget* form, const QString& text, const QString& source)
{
    std::unique_ptr<Node> root = Parse(text, source);
    // The class must be the form's exact runtime class; naming a base class is refused.
    if (root->className != QString::fromLatin1(form->metaObject()->className()))
        Fail(source, root->line, QStringLiteral("the description is of %1, not %2")
                                     .arg(root->className, QString::fromLatin1(form->metaObject()->className())));
    // Set before building, since Lookup compares references with this name.
    form->setObjectName(root->name);
    Builder(form, source).Build(*root);
}

void LoadFormDescription(QWidget* form, const QString& resourcePath)
{
    QFile file(resourcePath);
    if (!file.open(QIODevice::ReadOnly))
        throw EFormDescriptionError(QStringLiteral("Resource %1 not found").arg(resourcePath));
    // The content is read as UTF-8, and the path doubles as the source name in messages.
    LoadFormDescriptionText(form, QString::fromUtf8(file.readAll()), resourcePath);
}
