/*
 * Loads form descriptions given as text and checks the object tree they produce, or the error they
 * raise. The probe component is registered under the class name used in the text, and it records
 * what loading does to it: the property values, the children offered to it, the bound handler and
 * the moment Loaded runs. The probe form supplies what the text names on its side, a field for the
 * component and a method for the event. The list of loaded names is shared by the whole program
 * run, so it has to be cleared before a load whose order is compared.
 */
#include "platform/forms/Controls.h"
#include "platform/forms/Form.h"
#include "platform/forms/FormLoader.h"
#include "tests/support/TestApp.h"

#include <gtest/gtest.h>

namespace {
std::vector<QString> g_loaded;

class TProbe : public TComponent {
    Q_OBJECT
public:
    enum TMode { mdOne, mdTwo };
    Q_ENUM(TMode)
    enum TOption { opA = 1, opB = 2, opC = 4 };
    Q_DECLARE_FLAGS(TOptions, TOption)
    Q_FLAG(TOptions)
    Q_PROPERTY(int Count MEMBER Count)
    Q_PROPERTY(QString Text MEMBER Text)
    Q_PROPERTY(bool Flag MEMBER Flag)
    Q_PROPERTY(TMode Mode MEMBER Mode)
    Q_PROPERTY(TOptions Options READ GetOptions WRITE SetOptions)
    Q_PROPERTY(TProbe* Other MEMBER Other)
public:
    explicit TProbe(QObject* owner = nullptr) : TComponent(owner) {}
    int Count = 0;
    QString Text;
    bool Flag = false;
    TMode Mode = mdOne;
    TOptions Options;
    TOptions GetOptions() const { return Options; }
    void SetOptions(TOptions o) { Options = o; }
    TProbe* Other = nullptr;
    std::vector<QObject*> adopted;
    TNotifyEvent OnPing;
    // Starts as true, so the later check for false can pass only if Loaded ran and IsLoading() was
    // already false by then.
    bool sawLoadingInLoaded = true;
    // Accepts the one event name OnPing; false reports any other name as not belonging to this
    // class.
    bool SetEvent(const QString& name, TNotifyEvent handler) override
    {
        if (name != QLatin1String("OnPing"))
            return false;
        OnPing = std::move(handler);
        return true;
    }
    // Only notes the pointer and takes no ownership: the test expects the child's parent to remain
    // the form.
    bool AdoptChild(QObject* child) override
    {
        adopted.push_back(child);
        return true;
    }
    void Loaded() override
    {
        sawLoadingInLoaded = IsLoading();
        g_loaded.push_back(objectName());
    }
};

class TProbeForm : public TForm {
    Q_OBJECT
    Q_PROPERTY(TProbe* Probe1 MEMBER Probe1)
public:
    explicit TProbeForm(QWidget* owner = nullptr) : TForm(owner) {}
    TProbe* Probe1 = nullptr;
    int pings = 0;
    QObject* lastSender = nullptr;
    // Q_INVOKABLE enters the method in the meta-object, where it can be found by the name that the
    // text gives in OnPing = Probe1Ping.
    Q_INVOKABLE void Probe1Ping(QObject* Sender)
    {
        ++pings;
        lastSender = Sender;
    }
};

void RegisterProbe()
{
    TestApp();
    ClassRegistry::Add<TProbe>(QStringLiteral("TProbe"));
}
}  // namespace

TEST(FormLoader, BuildsComponentsSetsPropertiesAndResolvesReferences)
{
    RegisterProbe();
    g_loaded.clear();
    TProbeForm form;
    // Probe1 names Probe2 before that object has been described, and Probe2 names Probe1 in
    // return, so neither order of creation would do without resolving references later. The
    // doubled quote in the caption stands for a single one.
    LoadFormDescriptionText(&form, QStringLiteral(R"(
# comment
object ProbeForm : TProbeForm
  Caption = 'It''s here'
  Left = 10
  object Probe1 : TProbe
    Count = -42
    Text = 'abc'
    Flag = True
    Mode = mdTwo
    Options = [opA, opC]
    Other = Probe2
    OnPing = Probe1Ping
    object Probe1Child : TProbe
      Count = 7
    end
  end
  object Probe2 : TProbe
    Other = Probe1
  end
end
)"), QStringLiteral("probe"));
    EXPECT_EQ(form.objectName(), QStringLiteral("ProbeForm"));
    EXPECT_EQ(form.Caption(), QStringLiteral("It's here"));
    EXPECT_EQ(form.Left(), 10);
    ASSERT_NE(form.Probe1, nullptr);
    TProbe* p1 = form.Probe1;
    EXPECT_EQ(p1->parent(), &form);
    EXPECT_EQ(p1->Count, -42);
    EXPECT_EQ(p1->Text, QStringLiteral("abc"));
    EXPECT_TRUE(p1->Flag);
    EXPECT_EQ(p1->Mode, TProbe::mdTwo);
    EXPECT_EQ(int(p1->Options), TProbe::opA | TProbe::opC);
    ASSERT_NE(p1->Other, nullptr);
    EXPECT_EQ(p1->Other->objectName(), QStringLiteral("Probe2"));
    EXPECT_EQ(p1->Other->Other, p1);
    ASSERT_EQ(p1->adopted.size(), 1u);
    EXPECT_EQ(p1->adopted[0]->objectName(), QStringLiteral("Probe1Child"));
    EXPECT_EQ(p1->adopted[0]->parent(), &form);  // the form owns every component
    // Loaded reaches an object before its children, and siblings in the order of the text.
    EXPECT_EQ(g_loaded, (std::vector<QString>{"Probe1", "Probe1Child", "Probe2"}));
    EXPECT_FALSE(p1->sawLoadingInLoaded);
    Fire(p1->OnPing, p1);
    EXPECT_EQ(form.pings, 1);
    EXPECT_EQ(form.lastSender, p1);
}

TEST(FormLoader, RefusesBadDescriptionsWithTheLine)
{
    RegisterProbe();
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"object F : TProbeForm\n  object X : TNoSuchClass\n  end\nend", "class TNoSuchClass not found"},
        {"object F : TProbeForm\n  object X : TProbe\n    Nope = 1\n  end\nend", "X has no property Nope"},
        {"object F : TProbeForm\n  object X : TProbe\n    Other = Missing\n  end\nend", "component Missing not found"},
        {"object F : TProbeForm\n  object X : TProbe\n    OnPing = NoHandler\n  end\nend", "handler NoHandler not found"},
        {"object F : TProbeForm\n  object X : TProbe\n    Mode = mdThree\n  end\nend", "bad value mdThree"},
        {"object F : TProbeForm\n  Caption = 'open\nend", "unterminated string"},
        {"object F : TProbeForm\n", "missing 'end'"},
        {"object F : TOtherForm\nend", "not TProbeForm"},
    };
    for (const auto& c : cases) {
        // A new form for each case, so nothing left by a failed load can affect the next one.
        TProbeForm form;
        try {
            LoadFormDescriptionText(&form, QString::fromLatin1(c.text), QStringLiteral("bad"));
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const EFormDescriptionError& e) {
            EXPECT_TRUE(e.Message().contains(QString::fromLatin1(c.error))) << e.Message().toStdString();
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("bad("))) << e.Message().toStdString();
        }
    }
}

#include "FormLoader_test.moc"
