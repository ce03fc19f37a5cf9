/*
 * Draws one session as a row that can be clicked, and turns clicks and keys into requests for its
 * owner. render() fills the labels first and then calls renderQuestion() and renderPrompt(), which
 * read the question back from m_detail; both also run alone when the width, the folding or the
 * state of an answer changes. An answer goes from a button through answer(), which locks the
 * buttons and emits the signal, and showAnswerProblem() unlocks them if it was not taken. The row
 * remembers its session's and its prompt's id, so that late replies meant for another one are
 * dropped.
 */
#include "ui/sessionrow.h"

#include "model/servedtext.h"
#include "ui/elidedlabel.h"
#include "ui/panelicons.h"
#include "ui/textstyles.h"
#include "ui/wraplabel.h"

#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

namespace {

// The icon's column is wider than the icon and fixed, so titles line up from row to row whatever
// the state.
constexpr int kIconFrame = 16;
constexpr int kIconSize = 14;
// Room around the row's contents for its hover and focus marks.
constexpr int kInset = 3;

// A tooltip reads markup: the text goes in as text, wrapped where it must.
QString plainToolTip(const QString &text)
{
    // Escaping makes a title such as "a < b" show as typed, and pre-wrap keeps the line breaks
    // with which render() joins title, folder and question.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">%1</p>").arg(text.toHtmlEscaped());
}

} // namespace

// The labels are only marked for translation here; render() passes them through tr(). The complete
// state leaves the switch for the return below, so the function has an answer for every value, and
// without a default case the compiler can warn when a new state is not handled.
SessionRow::Look SessionRow::lookOf(SessionState state)
{
    switch (state) {
    case SessionState::needsInput:
        return {"hand.raised.fill", StateColors::Tone::orange, QT_TR_NOOP("Needs you")};
    case SessionState::running:
        return {"arrow.triangle.2.circlepath", StateColors::Tone::blue, QT_TR_NOOP("Running")};
    case SessionState::complete:
        break;
    }
    return {"checkmark.circle.fill", StateColors::Tone::green, QT_TR_NOOP("Complete")};
}

// Searches from the end, so the last prompt in the list wins when a session has several. With A
// for s1, B for s2 and C for s1, session s1 gets C, the newest where the list runs oldest first.
std::optional<PanelPrompt> SessionRow::promptOf(
    const SessionInfo &session, const QList<PanelPrompt> &prompts)
{
    for (auto it = prompts.crbegin(); it != prompts.crend(); ++it) {
        if (it->sessionId == session.id)
            return *it;
    }
    return std::nullopt;
}

// Shortens a folder under the home folder for display. With home "/home/me", the folder "/home/me"
// becomes "~" and "/home/me/src" becomes "~/src".
QString SessionRow::folderOf(const QString &cwd, const QString &home)
{
    const QString clean = QDir::cleanPath(cwd);
    if (cwd.isEmpty() || home.isEmpty() || home == QLatin1String("/"))
        return cwd;
    const QString root = QDir::cleanPath(home);
    if (clean == root)
        return QStringLiteral("~");
    // The slash is part of the test so that "/home/me2" is not taken for a folder inside
    // "/home/me". Cutting only the 8 characters of the root keeps that slash: "/src" is left,
    // which gives "~/src".
    if (clean.startsWith(root + QLatin1Char('/')))
        return QStringLiteral("~") + clean.mid(root.size());
    // Outside the home folder the path is returned as it came, not in its cleaned form.
    return cwd;
}

SessionRow::SessionRow(QWidget *parent)
    : QWidget(parent)
    , m_icon(new QLabel(this))
    , m_title(new ElidedLabel(this))
    , m_folder(new ElidedLabel(this))
    , m_detail(new ElidedLabel(this))
    , m_wholeDetail(new WrapLabel(this))
    , m_expand(new QPushButton(this))
    , m_state(new QLabel(this))
    , m_answers(new QWidget(this))
    , m_allow(new QPushButton(tr("Allow"), m_answers))
    , m_deny(new QPushButton(tr("Deny"), m_answers))
    , m_note(new ElidedLabel(m_answers))
    , m_where(new WrapLabel(this))
{
    setObjectName(QStringLiteral("sessionRow"));
    m_icon->setObjectName(QStringLiteral("sessionIcon"));
    m_title->setObjectName(QStringLiteral("sessionTitle"));
    m_folder->setObjectName(QStringLiteral("sessionFolder"));
    m_detail->setObjectName(QStringLiteral("sessionDetail"));
    m_wholeDetail->setObjectName(QStringLiteral("sessionWholeDetail"));
    m_expand->setObjectName(QStringLiteral("expandButton"));
    m_state->setObjectName(QStringLiteral("sessionState"));
    m_answers->setObjectName(QStringLiteral("sessionAnswers"));
    m_allow->setObjectName(QStringLiteral("allowButton"));
    m_deny->setObjectName(QStringLiteral("denyButton"));
    m_note->setObjectName(QStringLiteral("answerNote"));
    m_where->setObjectName(QStringLiteral("sessionWhere"));
    m_allow->setAccessibleName(m_allow->text());
    m_deny->setAccessibleName(m_deny->text());

    // The row is one control: Tab reaches it, the mouse points at it.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);

    TextStyles::apply(m_title, TextStyle::compact);
    TextStyles::apply(m_folder, TextStyle::small);
    TextStyles::apply(m_detail, TextStyle::small);
    TextStyles::apply(m_wholeDetail, TextStyle::small);
    TextStyles::apply(m_expand, TextStyle::small);
    TextStyles::apply(m_state, TextStyle::small);
    TextStyles::apply(m_allow, TextStyle::compact);
    TextStyles::apply(m_deny, TextStyle::compact);
    TextStyles::apply(m_note, TextStyle::small);
    TextStyles::apply(m_where, TextStyle::small);
    m_state->setTextFormat(Qt::PlainText);
    m_icon->setFixedWidth(kIconFrame);
    m_icon->setAlignment(Qt::AlignCenter);
    m_expand->setFlat(true);
    // One line of text high: showing it, which depends on the row's width, never moves the
    // rows below.
    m_expand->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0 2px; }"));
    // Read after the text styles above are applied, so that it fits the font m_detail ends up
    // with.
    m_expand->setFixedHeight(m_detail->fontMetrics().height());
    m_expand->setText(tr("Show all"));
    m_expand->setAccessibleName(m_expand->text());
    m_expand->setCursor(Qt::PointingHandCursor);
    m_expand->hide();
    m_wholeDetail->hide();
    // What it says can be copied: a command to reach the session, say.
    m_where->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_where->hide();

    // A grid, not nested boxes: lines that wrap (the whole question, where the session is)
    // then get the text column's full width.
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(kInset, kInset, kInset, kInset);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(1);
    // Column 0 holds the icon, 1 the text and 2 the state. The lines below the title span columns
    // 1 and 2, so they start under the title and run on beneath the state.
    grid->addWidget(m_icon, 0, 0, Qt::AlignTop);
    grid->addWidget(m_title, 0, 1);
    grid->addWidget(m_state, 0, 2, Qt::AlignTop);
    grid->addWidget(m_folder, 1, 1, 1, 2);
    auto *question = new QHBoxLayout;
    question->setContentsMargins(0, 0, 0, 0);
    question->setSpacing(4);
    // The folded and the whole question share this place with equal stretch; renderQuestion()
    // shows at most one of them at a time.
    question->addWidget(m_detail, 1);
    question->addWidget(m_wholeDetail, 1);
    question->addWidget(m_expand, 0, Qt::AlignTop);
    grid->addLayout(question, 2, 1, 1, 2);
    auto *answers = new QHBoxLayout(m_answers);
    answers->setContentsMargins(0, 2, 0, 0);
    answers->setSpacing(6);
    answers->addWidget(m_allow);
    answers->addWidget(m_deny);
    answers->addWidget(m_note, 1);
    grid->addWidget(m_answers, 3, 1, 1, 2);
    // The buttons and the note are children of m_answers, so hiding it takes the whole line away.
    m_answers->hide();
    grid->addWidget(m_where, 4, 1, 1, 2);
    grid->setColumnStretch(1, 1);

    connect(m_allow, &QPushButton::clicked, this, [this] { answer(true); });
    connect(m_deny, &QPushButton::clicked, this, [this] { answer(false); });
    connect(m_expand, &QPushButton::clicked, this, [this] { setExpanded(!m_expanded); });
}

// Can be called again and again for the same session: while the ids stay the same, the folding, a
// waiting answer and its problem survive. An empty `account` is left out of the folder line.
void SessionRow::render(const SessionInfo &session, const QPalette &palette,
    const std::optional<PanelPrompt> &prompt, bool answerable, const QString &home,
    const QString &account)
{
    // Another session in this row starts afresh: folded, nothing said of where it is.
    if (session.id != m_sessionId) {
        m_sessionId = session.id;
        m_expanded = false;
        m_where->hide();
    }
    // A new prompt starts afresh; the same one keeps its waiting buttons or its problem.
    if (!prompt || !m_prompt || prompt->id != m_prompt->id) {
        // For the same prompt m_pending is left alone, so after a click the buttons stay locked
        // through every redraw until the prompt goes, another replaces it or a problem is
        // reported.
        m_pending = false;
        m_problem.clear();
    }
    // Stored only after the comparison above, which needs the previous prompt's id.
    m_prompt = prompt;
    m_answerable = answerable;

    const Look look = lookOf(session.state);
    const QColor color = StateColors::color(look.tone, palette);
    const QColor secondary = StateColors::secondary(palette);
    // The size is in device-independent pixels; the ratio of the screen the row is on keeps the
    // icon sharp there.
    const QPixmap icon
        = PanelIcons::tinted(QLatin1String(look.icon), color, kIconSize, devicePixelRatioF());
    m_icon->setPixmap(icon);
    const QString label = tr(look.label);
    m_icon->setAccessibleName(label);

    const QString title = translatedServedText(session.title);
    m_title->setFullText(title);
    QString folder = folderOf(session.cwd, home);
    if (!account.isEmpty()) {
        //: %1 is the folder a session works in, %2 the Claude account it runs under.
        folder = folder.isEmpty() ? account : tr("%1 \u00B7 %2").arg(folder, account);
    }
    // The account follows the folder, as in "~/src · Work", or stands alone when the folder is
    // unknown. With neither, the line is hidden.
    m_folder->setFullText(folder);
    m_folder->setVisible(!folder.isEmpty());
    StateColors::setTextColor(m_folder, secondary);
    // The prompt's own words: what is allowed is exactly what the row shows.
    const std::optional<QString> detail = prompt ? std::optional<QString>(prompt->detail)
        : session.detail ? std::optional(translatedServedText(*session.detail))
                         : std::nullopt;
    // Both labels always get the same text, so folding only has to switch which one is visible.
    // With no question both are empty and renderQuestion() hides them.
    m_detail->setFullText(detail.value_or(QString()));
    m_wholeDetail->setPlainText(detail.value_or(QString()));
    StateColors::setTextColor(m_detail, secondary);
    StateColors::setTextColor(m_wholeDetail, secondary);
    StateColors::setTextColor(m_where, secondary);
    QPalette link = m_expand->palette();
    link.setColor(QPalette::ButtonText, StateColors::accent(palette));
    m_expand->setPalette(link);
    m_state->setText(label);
    StateColors::setTextColor(m_state, color);

    // The whole question on hover, however the row cuts it.
    QStringList whole {title};
    if (!folder.isEmpty())
        whole.append(folder);
    if (detail)
        whole.append(*detail);
    setToolTip(plainToolTip(whole.join(QLatin1Char('\n'))));
    setAccessibleName(tr("%1, %2").arg(title, label));
    // The title is left out here because the accessible name already begins with it.
    setAccessibleDescription(whole.mid(1).join(QLatin1Char('\n')));
    renderQuestion();
    renderPrompt(palette);
}

void SessionRow::renderQuestion()
{
    const QString text = m_detail->fullText();
    const bool has = !text.isEmpty();
    // Folded it is one line; a question that fits there needs no "Show all". Measured against
    // the whole line (the button's room included), which is laid out before the row hears of
    // its size, unlike the label's own cutting.
    const QWidget *shown = m_expanded ? static_cast<QWidget *>(m_wholeDetail) : m_detail;
    // The 4 is the spacing of the question's layout. With the label 200 wide and the button 50,
    // the line is 254: a text of 230 fits once the button goes, so the button is hidden. Compared
    // with 200 alone it would count as cut and keep a button it does not need.
    const int line = shown->width() + (m_expand->isVisible() ? m_expand->width() + 4 : 0);
    // Unfolded, any text counts as cut, so that "Show less" stays there to fold it again at
    // whatever width.
    const bool cut = has && (m_expanded || m_detail->fontMetrics().horizontalAdvance(text) > line);
    m_detail->setVisible(has && !m_expanded);
    m_wholeDetail->setVisible(has && m_expanded);
    m_expand->setVisible(cut);
    m_expand->setText(m_expanded ? tr("Show less") : tr("Show all"));
    m_expand->setAccessibleName(m_expand->text());
}

void SessionRow::setExpanded(bool expanded)
{
    if (m_expanded == expanded)
        return;
    m_expanded = expanded;
    renderQuestion();
    // The whole question can take several lines, so the layout around the row has to ask for its
    // height again.
    updateGeometry();
}

// Shows the answer line for the current prompt, or hides it when there is none. Where answering is
// not allowed the buttons disappear and the note says how to allow it.
void SessionRow::renderPrompt(const QPalette &palette)
{
    m_answers->setVisible(m_prompt.has_value());
    if (!m_prompt)
        return;
    m_allow->setVisible(m_answerable);
    m_deny->setVisible(m_answerable);
    m_allow->setEnabled(!m_pending);
    m_deny->setEnabled(!m_pending);
    // With a prompt present m_detail holds the prompt's own words, so a screen reader hears "Allow
    // Bash: npm test" and not a bare "Allow".
    const QString what = m_detail->fullText();
    m_allow->setAccessibleName(tr("Allow %1").arg(what));
    m_deny->setAccessibleName(tr("Deny %1").arg(what));
    // A reported problem comes before the hint about turning answers on, and only a problem is
    // drawn in orange.
    QString note = m_problem;
    if (note.isEmpty() && !m_answerable)
        note = tr(
            "To answer from here, turn on \u201CLet paired devices answer Claude Code\u201D on "
            "that computer");
    m_note->setFullText(note);
    m_note->setToolTip(note);
    m_note->setVisible(!note.isEmpty());
    StateColors::setTextColor(m_note,
        m_problem.isEmpty() ? StateColors::secondary(palette)
                            : StateColors::color(StateColors::Tone::orange, palette));
}

// A second click while an answer is on its way does nothing. The lock is set and drawn before the
// signal goes out, so a receiver that calls showAnswerProblem() at once still has the last word;
// locking afterwards would wipe out its message.
void SessionRow::answer(bool allow)
{
    if (!m_prompt || m_pending)
        return;
    m_pending = true;
    m_problem.clear();
    renderPrompt(palette());
    Q_EMIT answerRequested(m_prompt->id, allow);
}

// A problem with a prompt this row no longer holds is dropped. Otherwise the buttons are unlocked,
// so the user can try again with the reason beside them.
void SessionRow::showAnswerProblem(const QString &promptId, const QString &problem)
{
    if (!m_prompt || m_prompt->id != promptId)
        return;
    m_pending = false;
    m_problem = problem;
    renderPrompt(palette());
}

// Text for another session is ignored, so a caller may offer it to several rows and only the
// matching one takes it. An empty text hides the line.
void SessionRow::showWhere(const QString &sessionId, const QString &text)
{
    if (sessionId != m_sessionId)
        return;
    m_where->setPlainText(text);
    m_where->setVisible(!text.isEmpty());
    updateGeometry();
}

// Empty while the row holds no prompt.
QString SessionRow::promptId() const
{
    return m_prompt ? m_prompt->id : QString();
}

void SessionRow::mousePressEvent(QMouseEvent *event)
{
    // Only a left press prepares a click; pressing any other button cancels it.
    m_pressed = event->button() == Qt::LeftButton;
    QWidget::mousePressEvent(event);
}

void SessionRow::mouseReleaseEvent(QMouseEvent *event)
{
    // A press that ends outside the row, or began on one of its buttons, goes nowhere.
    const bool click = m_pressed && event->button() == Qt::LeftButton
        && rect().contains(event->position().toPoint());
    m_pressed = false;
    // The id is empty until render() has given the row a session, and then there is nowhere to go.
    if (click && !m_sessionId.isEmpty())
        Q_EMIT goRequested(m_sessionId);
    QWidget::mouseReleaseEvent(event);
}

// Enter goes to the session, as a click does, and Space folds or unfolds the question. Both keys
// end here even when they have nothing to do; the others go to QWidget, which lets the parent have
// them.
void SessionRow::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!m_sessionId.isEmpty())
            Q_EMIT goRequested(m_sessionId);
        return;
    case Qt::Key_Space:
        // Follows the button's visibility, so a question that fits on its line cannot be unfolded
        // by key either.
        if (m_expand->isVisible())
            setExpanded(!m_expanded);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

// Paints the mark behind the row's contents, and nothing when the row is neither hovered nor
// focused. Hovering gives the stronger fill, 0.10 against 0.06, with or without focus; the outline
// belongs to focus alone.
void SessionRow::paintEvent(QPaintEvent *)
{
    if (!m_hovered && !hasFocus())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor wash = StateColors::accent(palette());
    wash.setAlphaF(m_hovered ? 0.10 : 0.06);
    // Half a pixel in on each side, the outline runs along the middle of the outermost pixels. On
    // the very edge, half its width would fall outside the widget and be cut off.
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(hasFocus() ? QPen(StateColors::accent(palette()), 1.5) : QPen(Qt::NoPen));
    painter.setBrush(wash);
    painter.drawRoundedRect(area, 5, 5);
}

// Moving on to a child widget sends the row no leave event, so it stays lit while the mouse is
// over its buttons.
void SessionRow::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QWidget::enterEvent(event);
}

void SessionRow::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QWidget::leaveEvent(event);
}

// Focus changes only what paintEvent() draws, so a repaint is enough and the layout is left alone.
void SessionRow::focusInEvent(QFocusEvent *event)
{
    update();
    QWidget::focusInEvent(event);
}

void SessionRow::focusOutEvent(QFocusEvent *event)
{
    update();
    QWidget::focusOutEvent(event);
}

// Showing or hiding the button changes the label's width, but this does not go back and forth:
// renderQuestion() counts the button's room in, so it decides the same with the button there or
// gone.
void SessionRow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Whether the question is cut depends on the width it has now.
    renderQuestion();
}
