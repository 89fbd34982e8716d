// Painting of the project tree: row heights, fonts and every row kind.

#include "platform/native_looks.h"
#include "shared/fonts.h"
#include "shared/language.h"
#include "shared/phosphor.h"
#include "shared/theme.h"
#include "ui/app_icons.h"
#include "ui/animator.h"
#include "ui/painting.h"
#include "ui/tree/modern_tree.h"

#include <wx/control.h>
#include <wx/dcclient.h>

#include <algorithm>
#include <cmath>

namespace ui {

using projects::model::ItemKind;
using projects::model::TreeNode;

namespace {

// Lays out and paints the rows of the tree. OnPaint walks the visible part of rows, gathers each
// row's animation state and hands it to DrawSubagent, DrawVirtualRow or DrawRow; DrawRow deals
// with the swipe and passes on to DrawRowContent, which branches to the project and agent details.
// Connectors, the scrollbar thumb and the paint_over hook follow, on top of the rows. Painting
// uses content coordinates, and RowHeight must agree with the offsets used by the drawing methods.
// SetFont has to measure the title and meta line heights before rows are laid out, because agent
// rows are built from them.
constexpr double kPi = 3.14159265358979323846;
// Phosphor "broadcast": the mark of an agent whose terminal is shared.
constexpr int kSharedGlyph = 0xE0F2;

const wxColour& Role(int n) { return shared::currentTheme.Role(n); }

// Replaces the alpha of the colour rather than multiplying it. The clamp matters because 300 cast
// to an unsigned char would wrap round to 44.
wxColour WithAlpha(const wxColour& c, int alpha) {
    return wxColour(c.Red(), c.Green(), c.Blue(), static_cast<unsigned char>(std::clamp(alpha, 0, 255)));
}

// Mixes each channel toward the text colour: 100 toward 200 at t 0.25 gives 125. The result is
// opaque, so callers that fade a row apply WithAlpha to the outcome and not to the input.
wxColour BlendTowardText(float t, const wxColour& c) {
    t = std::clamp(t, 0.0f, 1.0f);
    const wxColour& text = Role(22);
    auto ch = [t](int a, int b) { return static_cast<unsigned char>(a + (b - a) * t); };
    return wxColour(ch(c.Red(), text.Red()), ch(c.Green(), text.Green()), ch(c.Blue(), text.Blue()), 255);
}

wxColour HoverFillWithOpacity(bool strong, float opacity) {
    return WithAlpha(HoverFillColour(strong), static_cast<int>(std::clamp(opacity, 0.0f, 1.0f) * 255));
}

// Saves the clipping box and restores it when it ends.
class ClipScope {
public:
    // Nested scopes narrow the clip, since the new region is the overlap with the old box. The box
    // is kept in logical coordinates, so a scope must end with the same device origin it began
    // with.
    ClipScope(wxDC& dc, const wxRect& rect) : dc_(dc) {
        hadClip_ = dc.GetClippingBox(&old_.x, &old_.y, &old_.width, &old_.height) && !old_.IsEmpty();
        dc.DestroyClippingRegion();
        if (hadClip_)
            dc.SetClippingRegion(rect.Intersect(old_));
        else
            dc.SetClippingRegion(rect);
    }
    ~ClipScope() {
        dc_.DestroyClippingRegion();
        if (hadClip_) dc_.SetClippingRegion(old_);
    }

private:
    wxDC& dc_;
    wxRect old_;
    bool hadClip_ = false;
};

// Measures with the font now selected in the DC, so that must be set first. With no width left the
// result is an empty string, not a lone ellipsis.
wxString Ellipsize(wxDC& dc, const wxString& text, int width) {
    if (width <= 0) return wxString();
    return wxControl::Ellipsize(text, dc, wxELLIPSIZE_END, width);
}

// Matches the exact lower-case words; anything else, an empty status included, reads as
// unavailable.
wxString StatusText(const std::string& status) {
    if (status == "active") return shared::Tr("Working");
    if (status == "completed") return shared::Tr("Completed");
    if (status == "waiting") return shared::Tr("Waiting for input");
    if (status == "failed") return shared::Tr("Failed");
    if (status == "interrupted") return shared::Tr("Interrupted");
    if (status == "idle") return shared::Tr("Idle");
    return shared::Tr("Status unavailable");
}

// DrawText starts a new line at a line break, which would run out of a row with room for one line.
// A "\r\n" pair becomes two spaces.
wxString NoBreaks(wxString text) {
    text.Replace("\n", " ");
    text.Replace("\r", " ");
    return text;
}

int RoundHalfAway(double v) { return static_cast<int>(std::lround(v)); }

// The DC's own graphics context (GTK 3 draws every DC through one), or a
// new one on it; the state is saved and the DC's tools are restored after.
class GcScope {
public:
    // When no context can be had, the scope tests false and callers skip that part of the drawing.
    explicit GcScope(wxDC& dc) : dc_(dc) {
        gc_ = dc.GetGraphicsContext();
        if (!gc_) {
            owned_ = MakeGraphicsContext(dc);
            gc_ = owned_.get();
        }
        if (gc_) gc_->PushState();
    }
    ~GcScope() {
        if (!gc_) return;
        gc_->PopState();
        // A borrowed context shares its pen and brush with the DC, so the DC's own are set again
        // for the drawing that follows. A context made here is separate and is destroyed after
        // this body, once its state has been popped.
        if (!owned_) {
            gc_->SetPen(dc_.GetPen());
            gc_->SetBrush(dc_.GetBrush());
        }
    }
    explicit operator bool() const { return gc_ != nullptr; }
    wxGraphicsContext* operator->() const { return gc_; }
    wxGraphicsContext& operator*() const { return *gc_; }

private:
    wxDC& dc_;
    wxGraphicsContext* gc_ = nullptr;
    std::unique_ptr<wxGraphicsContext> owned_;
};

}  // namespace

// Draws one strand of the wave with five dots running along it. X and Y map a position from 0 to 1
// along the strand to a point, so the line and the dots share one curve.
void DrawActivityWave(wxGraphicsContext& gc, const ActivityWaveLane& lane, const wxColour& colour, double dotPhase,
                      double stroke, double opacity) {
    auto X = [&](double u) { return lane.x + lane.width * u; };
    // The last factor, sin(pi * u), is 0 at both ends, so strands with different lane values meet
    // at centreY there and spread in between. For lane 1 and height 12 the middle is shifted by 12
    // * 0.34, about 4 pixels, with a ripple of up to 1.44 on top.
    auto Y = [&](double u) {
        return lane.centreY + (std::sin(-2 * kPi * lane.phase + 3 * kPi * u + 0.8 * lane.lane) * lane.height * 0.12 +
                               lane.height * lane.lane * 0.34) *
                                  std::sin(kPi * u);
    };
    wxGraphicsPath path = gc.CreatePath();
    path.MoveToPoint(X(0), Y(0));
    for (int k = 1; k <= 40; ++k) path.AddLineToPoint(X(k / 40.0), Y(k / 40.0));
    auto alphaOf = [](double v) { return static_cast<int>(std::clamp(v, 0.0, 255.0)); };
    // The same path is stroked twice: first wide and faint as a glow, then thin and stronger as
    // the line itself. At opacity 1 the alphas are 18 and 62.
    for (auto [a, w] : {std::pair{opacity * 18, stroke * 4}, std::pair{opacity * 62, stroke * 0.7}}) {
        wxGraphicsPenInfo info(WithAlpha(colour, alphaOf(a)), w);
        info.Cap(wxCAP_ROUND).Join(wxJOIN_ROUND);
        gc.SetPen(gc.CreatePen(info));
        gc.SetBrush(*wxTRANSPARENT_BRUSH);
        gc.StrokePath(path);
    }
    gc.SetPen(*wxTRANSPARENT_PEN);
    for (int k = 0; k < 5; ++k) {
        double base = dotPhase + k / 5.0;
        // Keeps the fraction, so a dot that reaches the end starts over. With dotPhase 1.3 the
        // second dot has base 1.5 and sits at 0.5.
        double q = base - std::trunc(base);
        // Each dot is eight circles spaced 0.009 apart, painted from the small faint tail to the
        // head at q, so the head lies on top. Tail circles that would fall before the start are
        // skipped instead of wrapping to the far end.
        for (int j = 1; j <= 8; ++j) {
            double t = q - (8 - j) * 0.009;
            if (t < 0) continue;
            double s = j / 8.0;
            // Fades the dot within 1/14 of either end, so it doesn't pop in or out where it wraps.
            // At t 0.05 the factor is 0.7.
            double e = std::min(std::min(t, 1 - t) * 14, 1.0);
            double rad = stroke * (0.8 * s + 0.45);
            gc.SetBrush(gc.CreateBrush(wxBrush(WithAlpha(colour, alphaOf(opacity * s * s * 205 * e)))));
            gc.DrawEllipse(X(t) - rad, Y(t) - rad, 2 * rad, 2 * rad);
            if (j == 8) {
                gc.SetBrush(gc.CreateBrush(wxBrush(WithAlpha(colour, alphaOf(opacity * e * 24)))));
                gc.DrawEllipse(X(t) - 3 * rad, Y(t) - 3 * rad, 6 * rad, 6 * rad);
            }
        }
    }
}

// The given font goes to the base class only; the rows use the set built here. The order counts:
// fonts first, then the two heights measured from them, then the name editor and the flat list,
// which depend on those heights.
bool ModernTree::SetFont(const wxFont& font) {
    const bool result = wxScrolledCanvas::SetFont(font);
    headerFont = shared::MakeUIFont(11, wxFONTWEIGHT_MEDIUM, false);
    rowFont = shared::MakeUIFont(11, wxFONTWEIGHT_NORMAL, false);
    smallFont = shared::MakeUIFont(10, wxFONTWEIGHT_NORMAL, false);
    projectFont = shared::MakeUIFont(13, wxFONTWEIGHT_BOLD, false);
    agentNameFont = shared::MakeUIFont(12, wxFONTWEIGHT_MEDIUM, false);
    metaFont = shared::MakeUIFont(9, wxFONTWEIGHT_NORMAL, false);
    {
        wxClientDC dc(this);
        dc.SetFont(agentNameFont);
        agentTitleHeight = dc.GetTextExtent("Ag").y;
        dc.SetFont(metaFont);
        metaLineHeight = dc.GetTextExtent("Ag").y;
    }
    if (nameEditor) {
        nameEditor->SetFont(agentNameFont);
        PositionNameEditor();
    }
    if (animator) RebuildFlatList();
    Refresh();
    return result;
}

// Colours are looked up in the current theme while painting, so a repaint is enough to show a new
// one.
void ModernTree::RefreshTheme() { Refresh(); }

// Gives the height of a row as it is now. It can change from one call to the next, since subagent
// rows grow with time and agent rows follow toggleShown. The stored row tops don't follow by
// themselves; RebuildFlatList has to run after a change.
int ModernTree::RowHeight(const FlatRow& row) const {
    if (row.header && (row.section == Section::Running || row.section == Section::NotRunning ||
                       row.section == Section::Reattaching ||
                       row.section == Section::Terminals || row.section == Section::Servers))
        return row.gapAbove + std::max(metaLineHeight, 22) + 12;
    if (row.subagent) {
        double e = 1;
        if (!PrefersReducedMotion()) {
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - row.subagent->appearedAt)
                          .count();
            e = animation::Animator::EaseOutCubic(std::clamp(static_cast<float>(ms) / 260.0f, 0.0f, 1.0f));
        }
        double s = SubagentOpen(row.node);
        // Growth since the row appeared and the openness of its section multiply: a fully grown
        // row in a half-open section is 28 pixels high. The minimum of 1 keeps a closing row from
        // having no height.
        return std::max(1, static_cast<int>(56 * e * s));
    }
    // DrawProjectRow and DrawVirtualRow use the number 40 directly, so a change here or in the
    // default case must be made there too.
    if (!row.node || row.header) return 40;
    switch (row.node->kind) {
        case ItemKind::File: return 28;
        case ItemKind::Folder: return 32;
        case ItemKind::Agent: {
            double t = 0;
            // An entry in subagentSections decides how much of the toggle line is shown; without
            // one, having a subagent list shows it whole.
            if (auto it = subagentSections.find(row.node); it != subagentSections.end())
                t = it->second.toggleShown;
            else if (subagentLists.count(row.node))
                t = 1;
            int lines = 1;
            if (auto it = agentMetadata.find(row.node); it != agentMetadata.end() && !it->second.ticket.empty())
                lines = 2;
            // With a title height of 16 and a meta line height of 12, an agent with subagents and
            // no ticket takes 16 + 28 + 18 + 24 = 86. A ticket adds a second meta line of 18,
            // which DrawAgentDetails fills.
            return agentTitleHeight + RoundHalfAway(28 * t) + (metaLineHeight + 6) * lines + 24;
        }
        default: return 40;
    }
}

// The 14 pixels taken off are the strip in which the scrollbar track lies, so row content stays
// clear of it.
int ModernTree::ClipWidth() const {
    const int cw = GetClientSize().x;
    return Scrollable() ? cw - 14 : cw;
}

// A press adds 0.45 to the hover, capped at 1, so a pressed row looks stronger than a half-hovered
// one but no stronger than a full hover. Hover 0.5 with press 1 gives 0.95, an alpha of 242 on a
// fully shown row.
void ModernTree::FillRowHover(wxDC& dc, const wxRect& rect, int alpha, float hover, float press) {
    const float v = std::min(hover + 0.45f * press, 1.0f);
    if (v <= 0.01f || rect.IsEmpty()) return;
    const float a = std::clamp(v * alpha / 255.0f, 0.0f, 1.0f);
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(WithAlpha(HoverFillColour(false), static_cast<int>(a * 255))));
    dc.DrawRoundedRectangle(rect, 6);
}

// Draws an icon font glyph in a square box, or a plain outlined square when that font isn't
// available. The DC's font is put back, but the text colour stays changed, so callers must set
// theirs again before drawing text.
void ModernTree::DrawPhosphor(wxDC& dc, int codepoint, const wxPoint& at, const wxColour& colour, int size) {
    if (shared::phosphor::Available()) {
        wxFont old = dc.GetFont();
        wxFont font = shared::phosphor::Font(size);
        font.SetPixelSize(wxSize(0, size));
        dc.SetFont(font);
        dc.SetTextForeground(colour);
        DrawTextInRect(dc, wxString(wxUniChar(codepoint)), wxRect2DDouble(at.x, at.y, size, size), true);
        dc.SetFont(old);
        return;
    }
    dc.SetPen(wxPen(colour, 2));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawRectangle(at.x, at.y, size, size);
}

// Centres the 12 pixel icon on the visible ink of the name rather than on its line box. If the ink
// starts at 3 and is 10 high, the icon begins 14 below top and its centre lands on that of the
// ink. Names that are empty or have no room are measured as "Ag", so the icon still has a place.
wxRect ModernTree::AgentIconRect(wxDC& dc, const FlatRow& row, int top) const {
    wxFont old = dc.GetFont();
    dc.SetFont(agentNameFont);
    const int d = row.depth * 14;
    const int a = GetClientSize().x - d - 52;
    wxString text = a < 53 ? wxString("Ag") : Ellipsize(dc, wxString::FromUTF8(row.node->label), a - 52);
    if (text.empty()) text = "Ag";
    wxRect2DDouble ink = MeasureTextInk(dc, text);
    dc.SetFont(old);
    return wxRect(d + 25, top + RoundHalfAway(ink.m_y + ink.m_height * 0.5 - 6) + 12, 12, 12);
}

void ModernTree::OnPaint(wxPaintEvent&) {
    // Settles the thumb position before anything is drawn, so the ScrollThumbRect call further
    // down sees the current one.
    UpdateScrollbarAvoidance();
    wxPaintDC dc(this);
    // Moves the origin by the scroll position, so rows can be drawn at their own tops without
    // taking the scroll off each time.
    DoPrepareDC(dc);
    const int ch = GetClientSize().y;
    const int viewTop = ScrollY();
    const auto now = Clock::now();
    for (size_t i = 0; i < rows.size(); ++i) {
        const FlatRow& row = rows[i];
        const int h = RowHeight(row);
        // Rows are in order of their tops, so those above the view are skipped and the first one
        // below it ends the loop.
        if (row.top + h <= viewTop) continue;
        if (row.top >= viewTop + ch) break;
        RowAnim anim;
        if (row.node)
            if (auto it = rowAnims.find(row.node); it != rowAnims.end()) anim = it->second;
        auto level = hoverLevels.find(static_cast<int>(i));
        // Hover is kept per row index, not per node, so it is filled into this local copy; the
        // entry in rowAnims stays as it was.
        anim.hover = level == hoverLevels.end() ? 0.0f : level->second;
        float appear = 1;
        // The minimum time point marks a row without an entrance, which is shown in full. A start
        // time still ahead gives 0, which keeps staggered rows invisible until their turn.
        if (anim.appearAt != Clock::time_point::min()) {
            auto e = std::chrono::duration_cast<std::chrono::milliseconds>(now - anim.appearAt).count();
            appear = e < 0 ? 0.0f : e <= 139 ? animation::Animator::EaseOutCubic(e / 140.0f) : 1.0f;
        }
        if (row.subagent)
            DrawSubagent(dc, row);
        else if (row.header)
            DrawVirtualRow(dc, row, anim, appear);
        else
            DrawRow(dc, row, anim, appear);
    }
    // Connectors come after the rows because they span several of them and would be covered by
    // backgrounds painted later.
    if (GcScope gc{dc}) {
        for (size_t i = 0; i < rows.size(); ++i) {
            if (!rows[i].subagent || i == 0) continue;
            // Finds the run of neighbouring subagent rows that belong to one node. The row just
            // before the run is taken as their agent.
            size_t j = i;
            while (j + 1 < rows.size() && rows[j + 1].subagent && rows[j + 1].node == rows[i].node) ++j;
            const int bottom = rows[j].top + RowHeight(rows[j]) - 4;
            const int agentTop = rows[i - 1].top;
            // Tests the whole span from the agent row to the last subagent, so a line that crosses
            // the view is drawn even when both its ends lie outside.
            if (bottom > viewTop && agentTop < viewTop + ch && agentTop < bottom) DrawSubagentConnectors(dc, *gc, i, j);
            i = j;
        }
    }
    if (on_painted) {
        auto hook = on_painted;
        hook();
    }
    wxRect thumb = ScrollThumbRect();
    if (thumb.width >= 1 && thumb.height >= 1) {
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(WithAlpha(Role(22), 68)));
        // The thumb rectangle is in client coordinates while the DC is scrolled, so viewTop is
        // added back. Of its 8 pixel width only the middle 2 are painted.
        dc.DrawRoundedRectangle(thumb.x + (thumb.width - 2) / 2, thumb.y + viewTop, 2, thumb.height, 1);
    }
    if (paint_over) paint_over(dc);
}

// A swiped row is drawn in two parts that don't overlap: the delete area at its own place, then
// the row content moved left and cut off where that area begins. Below one pixel of swipe the row
// is drawn as usual.
void ModernTree::DrawRow(wxDC& dc, const FlatRow& row, const RowAnim& anim, float appear) {
    if (row.node && row.node == swipeNode && swipeOffset >= 1) {
        const int h = RowHeight(row);
        const wxRect d = SwipeDeleteRect(row);
        {
            ClipScope clip(dc, wxRect(0, row.top, d.x + d.width, h));
            dc.SetPen(*wxTRANSPARENT_PEN);
            dc.SetBrush(wxBrush(Role(29)));
            dc.DrawRectangle(d);
            ClipScope inner(dc, d);
            dc.SetFont(smallFont);
            dc.SetTextForeground(shared::currentTheme.dark ? *wxBLACK : *wxWHITE);
            const wxSize ext = dc.GetTextExtent(shared::Tr("Delete agent"));
            dc.DrawText(shared::Tr("Delete agent"), d.x + (d.width - ext.x) / 2, d.y + (d.height - ext.y) / 2);
        }
        // This clip is set before the origin moves, so it stays fixed on screen while the content
        // slides beneath it.
        ClipScope clip(dc, wxRect(0, row.top, d.x, h));
        const wxPoint origin = dc.GetDeviceOrigin();
        dc.SetDeviceOrigin(origin.x - RoundHalfAway(swipeOffset), origin.y);
        DrawRowContent(dc, row, anim, appear);
        // The origin goes back before the clip scope ends, because the scope restores its saved
        // box in the coordinates it was read in.
        dc.SetDeviceOrigin(origin.x, origin.y);
        return;
    }
    DrawRowContent(dc, row, anim, appear);
}

void ModernTree::DrawRowContent(wxDC& dc, const FlatRow& row, const RowAnim& anim, float appear) {
    if (!row.node) return;
    const int alpha = std::clamp(static_cast<int>(appear * 255), 0, 255);
    // A row enters from 8 pixels below its place: at appear 0.5 it is 4 pixels low and has an
    // alpha of 127. Most of the drawing uses y, which includes this shift, in place of row.top.
    const int slide = static_cast<int>((1 - appear) * 8);
    const int y = row.top + slide;
    const int h = RowHeight(row);
    const int W = GetSize().x;
    const int d = row.depth * 14;
    const bool highlighted = row.node == Highlighted();
    TreeNode* node = row.node;
    if (node->kind == ItemKind::Project) {
        DrawProjectRow(dc, row, anim, y, alpha, highlighted);
        return;
    }
    const bool isAgent = node->kind == ItemKind::Agent;
    if (isAgent) {
        const float H = highlighted ? 0 : anim.hover;
        const float P = highlighted ? 0 : anim.press;
        const wxRect A(8, y + 2, std::max(W, 16) - 16, h - 4);
        // The sliding marker is painted piecewise: each agent row fills its own box by the share
        // the marker covers. Hover and press are scaled by the rest, so the two fills don't add up
        // while the marker passes.
        const float s = AgentRowSelectionOpacity(row);
        FillRowHover(dc, A, alpha, H * (1 - s), P * (1 - s));
        if (A.width > 0 && h >= 5 && s > 0.001f) {
            if (GcScope gc{dc}) {
                wxGraphicsPath path = gc->CreatePath();
                path.AddRoundedRectangle(A.x, A.y, A.width, A.height, 6);
                gc->SetPen(*wxTRANSPARENT_PEN);
                gc->SetBrush(gc->CreateBrush(wxBrush(HoverFillWithOpacity(true, s))));
                gc->FillPath(path, wxODDEVEN_RULE);
            }
        }
    } else {
        if (highlighted) {
            dc.SetPen(*wxTRANSPARENT_PEN);
            dc.SetBrush(wxBrush(HoverFillWithOpacity(true, alpha / 255.0f)));
            dc.DrawRectangle(0, y, W, h);
        }
        FillRowHover(dc, RowHoverRect(wxRect(0, y, W, h)), alpha, anim.hover, anim.press);
    }
    const int clipWidth = ClipWidth();
    ClipScope clip(dc, wxRect(0, y, clipWidth, h));
    if (!node->children.empty()) {
        // A value well between 0 and 1 means the chevron is turning; otherwise the expanded flag
        // decides. Rows without stored animation state therefore still show the right direction. A
        // full value turns it by a quarter circle.
        float a = (anim.expand > 0.01f && anim.expand < 0.99f) ? anim.expand : (node->expanded ? 1.0f : 0.0f);
        DrawGlyph(dc, Glyph::ChevronRight, wxRect2DDouble(d + 6, row.top + (h - 16) / 2, 16, 16),
                  WithAlpha(highlighted ? Role(13) : Role(18), alpha), 0, a * kPi / 2);
    }
    const float t = highlighted ? 1.0f : anim.hover;
    const wxColour iconColour = WithAlpha(BlendTowardText(t, Role(17)), alpha);
    wxPoint icon = isAgent ? AgentIconRect(dc, row, y).GetTopLeft() : wxPoint(d + 28, y + (h - 12) / 2);
    if (isAgent) {
        bool drawn = false;
        int codepoint = 0xE762;
        // A terminal session has its own glyph and ignores the provider. Other agents try the
        // provider's icon and fall back to the general glyph when it can't be loaded.
        if (IsTerminalSession(node)) {
            codepoint = 0xEAE8;
        } else if (auto it = agentMetadata.find(node); it != agentMetadata.end() && it->second.provider) {
            wxBitmapBundle bundle = LoadProviderIcon(*it->second.provider, iconColour, 12);
            if (bundle.IsOk()) {
                dc.DrawBitmap(bundle.GetBitmap(wxSize(12, 12)), icon, true);
                drawn = true;
            }
        }
        if (!drawn) DrawPhosphor(dc, codepoint, icon, iconColour, 12);
    } else if (node->kind == ItemKind::File) {
        DrawPhosphor(dc, shared::phosphor::CodepointForExtension(wxString::FromUTF8(node->label)), icon, iconColour,
                     12);
    } else {
        DrawPhosphor(dc, 0xE24A, icon, iconColour, 12);
    }
    if (isAgent && activeAgents.count(node)) {
        // The disc covers the lower right part of the icon, so the spinner has a plain ground. The
        // ring and the arc share its centre at icon + 12.
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(Role(21)));
        dc.DrawEllipse(icon.x + 5, icon.y + 5, 14, 14);
        if (GcScope gc{dc}) {
            gc->SetBrush(*wxTRANSPARENT_BRUSH);
            gc->SetPen(gc->CreatePen(wxGraphicsPenInfo(WithAlpha(Role(13), alpha * 40 / 255), 1.5)));
            gc->DrawEllipse(icon.x + 7, icon.y + 7, 10, 10);
            double p = 0;
            if (!PrefersReducedMotion()) {
                auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
                              .count();
                // The angle comes from the clock and not from a stored phase, so spinners on
                // different rows turn together, once every 1200 ms. At 300 ms into a turn p is
                // 0.25 and the arc starts at angle 0. With reduced motion it rests at the top.
                p = static_cast<double>(ms % 1200) / 1200.0;
            }
            wxGraphicsPenInfo info(WithAlpha(Role(13), alpha * 235 / 255), 1.5);
            info.Cap(wxCAP_ROUND);
            gc->SetPen(gc->CreatePen(info));
            wxGraphicsPath arc = gc->CreatePath();
            const double start = 2 * kPi * p - kPi / 2;
            arc.AddArc(icon.x + 12, icon.y + 12, 5, start, start + 4 * kPi / 3, true);
            gc->StrokePath(arc);
        }
    }
    const int tx = isAgent ? d + 52 : d + 50;
    const wxColour labelColour = WithAlpha(BlendTowardText(t, Role(16)), alpha);
    if (!isAgent) {
        // With less than 9 pixels nothing is left for text after the 8 pixel margin. Longer labels
        // here are cut by the clip and get no ellipsis.
        if (clipWidth - tx < 9) return;
        ClipScope text(dc, wxRect(tx, y, clipWidth - tx - 8, h));
        dc.SetFont(rowFont);
        dc.SetTextForeground(labelColour);
        const wxString label = wxString::FromUTF8(node->label);
        dc.DrawText(label, tx, y + (h - dc.GetTextExtent(label).y) / 2);
        return;
    }
    DrawAgentDetails(dc, row, anim, y, alpha, tx, labelColour);
}

// Draws the parts of an agent row beside the icon, from the name down to the subagent toggle, and
// last the launch button. The vertical steps must add up to the agent height in RowHeight.
void ModernTree::DrawAgentDetails(wxDC& dc, const FlatRow& row, const RowAnim&, int y, int alpha, int tx,
                                  const wxColour& labelColour) {
    TreeNode* node = row.node;
    const int cw = GetClientSize().x;
    const int clipWidth = ClipWidth();
    // SubagentToggleRect is given the row and not the shifted y, so the entrance shift is worked
    // out again here and added to the toggle.
    const int slide = y - row.top;
    // The name is left out while it is being renamed, so it doesn't show behind the editor.
    if (cw - tx - 52 >= 1 && renaming != node) {
        // A shared agent carries the broadcast mark after its name.
        const bool shared = IsShared(node);
        // The 20 pixels are the gap of 6 and the mark of 14; the name is shortened by that much so
        // the mark still fits.
        const int markWidth = shared ? 20 : 0;
        dc.SetFont(agentNameFont);
        dc.SetTextForeground(labelColour);
        const wxString name = Ellipsize(dc, wxString::FromUTF8(node->label), std::max(cw - tx - 52 - markWidth, 0));
        const wxRect2DDouble ink = MeasureTextInk(dc, name);
        // The left bearing of the ink is taken off, so the visible edge of the first letter sits
        // at tx whatever the letter is.
        dc.DrawText(name, tx - RoundHalfAway(ink.m_x), y + 12);
        if (shared) {
            const int after = tx + static_cast<int>(std::ceil(ink.m_width)) + 6;
            DrawPhosphor(dc, kSharedGlyph, wxPoint(after, y + 12 + (agentTitleHeight - 14) / 2),
                         WithAlpha(Role(13), alpha), 14);
        }
    }
    const AgentMetadata* meta = nullptr;
    if (auto it = agentMetadata.find(node); it != agentMetadata.end()) meta = &it->second;
    wxString S, U;
    if (meta) {
        S = meta->summary;
        int dot = S.Find(wxUniChar(0x00B7));
        // Only the part before the first middle dot is used: "Build passed · 3 files" becomes
        // "Build passed".
        if (dot != wxNOT_FOUND) S = S.Left(dot);
        S.Trim(true).Trim(false);
        S = NoBreaks(S);
        if (meta->updated.IsValid()) {
            const wxDateTime now = wxDateTime::Now();
            const wxDateTime& u = meta->updated;
            // The nearer the time, the shorter the text: hours and minutes for today, month and
            // day added within this year, and a full date otherwise.
            if (u.GetYear() == now.GetYear() && u.GetMonth() == now.GetMonth() && u.GetDay() == now.GetDay())
                U = u.Format("%H:%M");
            else if (u.GetYear() == now.GetYear())
                U = u.Format("%b %d, %H:%M");
            else
                U = u.Format("%Y-%m-%d %H:%M");
        }
    }
    int lineY = y + agentTitleHeight + 18;
    const int aw = clipWidth - tx - 20;
    const wxColour metaColour = WithAlpha(Role(23), alpha);
    // Writes one line and moves lineY down even when nothing was drawn, so the following text
    // keeps to the places RowHeight has reserved. A negative maxWidth means the full width; glyph
    // 0 means no icon and no inset.
    auto writeMetaLine = [&](wxString text, int glyph, int maxWidth) {
        if (maxWidth < 0) maxWidth = aw;
        text = NoBreaks(text);
        const int inset = glyph ? 16 : 0;
        if (maxWidth - inset > 0 && !text.empty()) {
            if (glyph) DrawPhosphor(dc, glyph, wxPoint(tx, lineY + (metaLineHeight - 12) / 2), metaColour, 12);
            dc.SetTextForeground(metaColour);
            dc.DrawText(Ellipsize(dc, text, maxWidth - inset), tx + inset, lineY);
        }
        lineY += metaLineHeight + 6;
    };
    dc.SetFont(metaFont);
    dc.SetTextForeground(metaColour);
    if (meta && !meta->ticket.empty()) writeMetaLine(wxString("Jira \u00B7 ") + meta->ticket, 0, -1);
    const wxFont timeFont = shared::MakeUIFont(8, wxFONTWEIGHT_NORMAL, false);
    dc.SetFont(timeFont);
    if (IsTerminalSession(node)) {
        writeMetaLine(wxString::FromUTF8(node->path), 0, -1);
    } else if (aw > 0) {
        const wxString B = meta ? meta->branch : wxString();
        wxString L = U.empty() ? shared::Tr("Not updated yet") : U;
        // With a branch or summary on the same line, the time gets at most three fifths of it: 120
        // of 200 pixels. It is drawn right-aligned before writeMetaLine moves lineY on.
        L = Ellipsize(dc, L, (!B.empty() || !S.empty()) ? aw * 3 / 5 : aw);
        const wxSize lsize = dc.GetTextExtent(L);
        dc.SetTextForeground(metaColour);
        dc.DrawText(L, tx + aw - lsize.x, lineY + (metaLineHeight - lsize.y) / 2);
        if (!B.empty() || !S.empty()) {
            dc.SetFont(metaFont);
            // The lower limit of 10 keeps r - 10 from going negative, which writeMetaLine would
            // take as the full width.
            const int r = std::max(aw - lsize.x, 10);
            const wxString X = S.empty() ? wxString() : wxString(" \u00B7 ") + S;
            const int xWidth = X.empty() ? 0 : dc.GetTextExtent(X).x;
            // The branch is shortened first so that the summary keeps its room. With r at 140 and
            // a summary part of 50, the branch gets 140 - 50 - 26 = 64; together they fill the 114
            // pixels left after the gap of 10 and the glyph inset of 16.
            if (!B.empty())
                writeMetaLine(Ellipsize(dc, B, std::max(r - xWidth - 26, 0)) + X, 0xE278, r - 10);
            else
                writeMetaLine(S, 0, r - 10);
        }
    }
    const wxRect toggle = SubagentToggleRect(row);
    if (toggle.width > 0 && toggle.height > 0) {
        const wxColour c = WithAlpha(Role(17), alpha);
        const float o = SubagentOpen(node);
        DrawGlyph(dc, Glyph::ChevronRight, wxRect2DDouble(toggle.x, toggle.y + slide, 16, 24), c, 0, o * kPi / 2);
        dc.SetFont(shared::MakeUIFont(9, wxFONTWEIGHT_NORMAL, false));
        dc.SetTextForeground(c);
        size_t count = 0;
        if (auto it = subagentLists.find(node); it != subagentLists.end()) count = it->second.size();
        const int w = std::max(toggle.width - 22, 0);
        const wxString text = Ellipsize(dc, shared::TrCount(count, "%zu subagent", "%zu subagents"), w);
        DrawTextInRect(dc, text, wxRect2DDouble(toggle.x + 22, toggle.y + slide, w, 24), false);
    }
    // A session on its way back has no launch to offer yet.
    if (reattachingAgents.count(node) && !IsTerminalSession(node)) return;
    // Centres the 22 pixel button on the title line. For a title height of 16 that is y + 9,
    // slightly above the text.
    const int bt = y + 12 + (agentTitleHeight - 22) / 2;
    wxColour glyphColour = WithAlpha(Role(17), alpha);
    // The index is found from the address, so row must be a reference into rows; a copy would give
    // a meaningless number.
    const int index = static_cast<int>(&row - rows.data());
    if (index == hoverRow && hoverLaunch) {
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(WithAlpha(shared::currentTheme.dark ? *wxWHITE : Role(22), alpha * 16 / 255)));
        dc.DrawEllipse(cw - 45, bt - 3, 28, 28);
        glyphColour = WithAlpha(Role(22), alpha);
    }
    // Being a terminal session outranks running, so a session shows the close glyph whether or not
    // it is in runningAgents.
    const int glyph = IsTerminalSession(node) ? Glyph::Close : runningAgents.count(node) ? Glyph::Stop : Glyph::Play;
    DrawGlyph(dc, glyph, wxRect2DDouble(cw - 42, bt, 22, 22), glyphColour, 0, 0);
}

// Draws a project as a 40 pixel row with a square marker. Selection fills the whole width behind
// it and adds a smaller square inside the marker, 3 pixels in from each side.
void ModernTree::DrawProjectRow(wxDC& dc, const FlatRow& row, const RowAnim& anim, int y, int alpha, bool isSelected) {
    const int W = GetSize().x;
    const int d = row.depth * 14;
    if (isSelected) {
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(HoverFillWithOpacity(true, alpha / 255.0f)));
        dc.DrawRectangle(0, y, W, 40);
    }
    FillRowHover(dc, RowHoverRect(wxRect(0, y, W, 40)), alpha, anim.hover, anim.press);
    const int clipWidth = ClipWidth();
    ClipScope clip(dc, wxRect(0, y, clipWidth, 40));
    if (!row.node->children.empty()) {
        float a = (anim.expand > 0.01f && anim.expand < 0.99f) ? anim.expand : (row.node->expanded ? 1.0f : 0.0f);
        DrawGlyph(dc, Glyph::ChevronRight, wxRect2DDouble(d + 6, row.top + (40 - 16) / 2, 16, 16),
                  WithAlpha(isSelected ? Role(13) : Role(18), alpha), 0, a * kPi / 2);
    }
    // The selected colour is used as it is, while other rows shift toward the text colour as the
    // hover level rises.
    const wxColour marker = WithAlpha(isSelected ? Role(13) : BlendTowardText(anim.hover, Role(17)), alpha);
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.SetPen(wxPen(marker, 2));
    dc.DrawRoundedRectangle(d + 28, y + 14, 12, 12, 2);
    if (isSelected) {
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(WithAlpha(Role(13), alpha)));
        dc.DrawRoundedRectangle(d + 31, y + 17, 6, 6, 1);
    }
    dc.SetFont(projectFont);
    dc.SetTextForeground(WithAlpha(isSelected ? Role(13) : BlendTowardText(anim.hover, Role(16)), alpha));
    const int tx = d + 50;
    if (clipWidth - tx > 8) {
        const wxString label = Ellipsize(dc, wxString::FromUTF8(row.node->label), clipWidth - tx - 8);
        dc.DrawText(label, tx, y + (40 - dc.GetTextExtent(label.empty() ? wxString("Ag") : label).y) / 2);
    }
}

// Draws rows that stand for a group and not for a node, in one of two forms. The five section
// titles with a count return early and ignore anim and appear; the others are 40 pixel rows with
// icon, hover and entrance.
void ModernTree::DrawVirtualRow(wxDC& dc, const FlatRow& row, const RowAnim& anim, float appear) {
    const int h = RowHeight(row);
    const int clipWidth = ClipWidth();
    if (row.section == Section::Running || row.section == Section::NotRunning || row.section == Section::Terminals ||
        row.section == Section::Servers || row.section == Section::Reattaching) {
        wxFont font = metaFont;
        font.SetWeight(wxFONTWEIGHT_MEDIUM);
        dc.SetFont(font);
        const wxString C = wxString::Format("%zu", row.count);
        const int cWidth = dc.GetTextExtent(C).x;
        const int r = clipWidth - 1;
        // Leaves room for the count, which starts 12 pixels after the label. With a clip width of
        // 286 and a count 7 wide the label gets 227, so the count ends at 266, exactly where the
        // clip below ends.
        const wxString label = Ellipsize(dc, row.label, std::max(r - cWidth - 19, 32) - 32);
        const int lWidth = label.empty() ? 0 : dc.GetTextExtent(label).x;
        ClipScope clip(dc, wxRect(20, row.top + row.gapAbove, std::max(r, 39) - 39, h - row.gapAbove));
        dc.SetTextForeground(Role(17));
        DrawTextInRect(dc, label, wxRect2DDouble(20, row.top + row.gapAbove, lWidth, h - row.gapAbove), false);
        dc.SetTextForeground(Role(13));
        DrawTextInRect(dc, C, wxRect2DDouble(lWidth + 32, row.top + row.gapAbove, cWidth, h - row.gapAbove), false);
        return;
    }
    const int alpha = std::clamp(static_cast<int>(appear * 255), 0, 255);
    const int slide = static_cast<int>((1 - appear) * 8);
    const int y = row.top + slide;
    const int W = GetSize().x;
    const int d = row.depth * 14;
    FillRowHover(dc, RowHoverRect(wxRect(0, y, W, 40)), alpha, anim.hover, anim.press);
    ClipScope clip(dc, wxRect(0, y, clipWidth, 40));
    const bool open = row.section == Section::Files && row.project && openFileSections.count(row.project);
    const wxColour iconColour = WithAlpha(BlendTowardText(anim.hover, open ? Role(13) : Role(17)), alpha);
    if (row.section == Section::Files)
        DrawPhosphor(dc, open ? 0xE256 : 0xE24A, wxPoint(d + 24, y + 14), iconColour, 12);
    else
        DrawGlyph(dc, Glyph::Robot, wxRect2DDouble(d + 24, y + 14, 12, 12), iconColour, 0, 0);
    dc.SetFont(headerFont);
    dc.SetTextForeground(WithAlpha(BlendTowardText(anim.hover, Role(16)), alpha));
    const wxSize labelSize = dc.GetTextExtent(row.label);
    const int labelY = y + (40 - labelSize.y) / 2;
    dc.DrawText(row.label, d + 46, labelY);
    // Only direct children are counted, so files inside a folder don't add to the number. A count
    // of 0 is left out.
    if (row.project && !row.project->children.empty()) {
        int count = 0;
        for (auto& child : row.project->children) {
            if (row.section == Section::Files && (child->kind == ItemKind::Folder || child->kind == ItemKind::File))
                ++count;
            if (row.section == Section::Agents && child->kind == ItemKind::Agent) ++count;
        }
        if (count != 0) {
            dc.SetFont(smallFont);
            dc.SetTextForeground(WithAlpha(Role(17), alpha));
            dc.DrawText(wxString::Format("%d", count), d + 46 + labelSize.x + 8, labelY + 1);
        }
    }
    wxGraphicsPenInfo info(WithAlpha(BlendTowardText(anim.hover, Role(18)), alpha), 1);
    info.Cap(wxCAP_ROUND);
    if (GcScope gc{dc}) {
        gc->SetPen(gc->CreatePen(info));
        wxGraphicsPath path = gc->CreatePath();
        // An open section gets an arrow pointing down, the others one pointing right.
        if (open) {
            path.MoveToPoint(W - 24, y + 18);
            path.AddLineToPoint(W - 21, y + 23);
            path.AddLineToPoint(W - 18, y + 18);
        } else {
            path.MoveToPoint(W - 24, y + 17);
            path.AddLineToPoint(W - 19, y + 20);
            path.AddLineToPoint(W - 24, y + 23);
        }
        gc->StrokePath(path);
    }
}

void ModernTree::DrawSubagent(wxDC& dc, const FlatRow& row) {
    const SubagentVisual& v = *row.subagent;
    const int h = RowHeight(row);
    const int cw = GetClientSize().x;
    const int d = row.depth * 14;
    // The height reached so far also serves as opacity, so a row fades as it grows: at 28 of 56
    // pixels the text has an alpha of 127.
    const double f = h / 56.0;
    // The icon and text keep their full-size offsets while the row is still short; the clip cuts
    // off whatever doesn't fit yet.
    ClipScope clip(dc, wxRect(0, row.top, cw, h));
    const int tx = d + 52;
    const int w = std::max(cw - tx, 20);
    const wxColour K = v.status == "active" ? Role(13) : v.status == "completed" ? Role(27) : Role(17);
    if (GcScope gc{dc}) {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - v.statusSince).count();
        // Tints the background after a change of status and lets the tint fade over 260 ms.
        // Halfway, at 130 ms, a full-height row has an alpha of 12.
        const double g = std::max(1.0 - ms / 260.0, 0.0);
        gc->SetPen(*wxTRANSPARENT_PEN);
        gc->SetBrush(gc->CreateBrush(wxBrush(WithAlpha(K, static_cast<int>(f * g * 24)))));
        gc->DrawRoundedRectangle(d + 16, row.top + 3, cw - d - 28, h - 6, 8);
        wxGraphicsPenInfo info(WithAlpha(K, static_cast<int>(f * 220)), 1.6);
        info.Cap(wxCAP_ROUND);
        gc->SetBrush(*wxTRANSPARENT_BRUSH);
        gc->SetPen(gc->CreatePen(info));
        if (v.status == "active") {
            double p = 0;
            // The phase is left to grow without wrapping. The outer strands run at 0.92 and 1.08
            // times p, so starting p over at 1 would make their dots jump; DrawActivityWave takes
            // the fraction itself.
            if (!PrefersReducedMotion())
                p = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count() /
                    2400.0;
            const double phases[3] = {0.92 * p, p + 0.13, 1.08 * p + 0.26};
            for (int lane = -1; lane <= 1; ++lane) {
                ActivityWaveLane l{p, lane, static_cast<double>(d + 23), 16, static_cast<double>(row.top + 18), 12};
                DrawActivityWave(*gc, l, K, phases[lane + 1], 0.65, f);
            }
        } else if (v.status == "completed") {
            wxGraphicsPath path = gc->CreatePath();
            path.MoveToPoint(d + 27, row.top + 18);
            path.AddLineToPoint(d + 30, row.top + 21);
            path.AddLineToPoint(d + 36, row.top + 15);
            gc->StrokePath(path);
        } else {
            gc->DrawEllipse(d + 28, row.top + 15, 6, 6);
        }
    }
    const int nameAlpha = std::clamp(static_cast<int>(f * 255), 0, 255);
    dc.SetFont(headerFont);
    dc.SetTextForeground(WithAlpha(Role(16), nameAlpha));
    const wxString label = v.label.empty() ? wxString("Subagent") : wxString::FromUTF8(v.label);
    dc.DrawText(Ellipsize(dc, label, w - 20), tx, row.top + 6);
    wxString status = StatusText(v.status);
    // The model is preferred; the detail appears only when no model is known.
    if (!v.model.empty())
        status += wxString(" \u00B7 ") + wxString::FromUTF8(v.model);
    else if (!v.detail.empty())
        status += wxString(" \u00B7 ") + wxString::FromUTF8(v.detail);
    dc.SetFont(metaFont);
    dc.SetTextForeground(WithAlpha(Role(17), nameAlpha));
    dc.DrawText(Ellipsize(dc, status, w - 20), tx, row.top + 29);
}

// Draws the lines that join an agent to its subagents. Parents are found from depth alone: the
// stack holds the chain of rows above the current one, starting with the agent row at first - 1.
// For depths 2, 3, 2 under an agent of depth 1, the parents are the agent, the first subagent and
// the agent again.
void ModernTree::DrawSubagentConnectors(wxDC& dc, wxGraphicsContext& gc, size_t first, size_t last) {
    if (first == 0) return;
    wxGraphicsPath path = gc.CreatePath();
    std::vector<size_t> stack{first - 1};
    std::vector<std::pair<size_t, int>> lastChild;
    // Keeps the lowest child position for each parent, so a parent gets a single vertical line
    // down to its last child.
    auto remember = [&](size_t parent, int m) {
        for (auto& entry : lastChild)
            if (entry.first == parent) {
                entry.second = m;
                return;
            }
        lastChild.emplace_back(parent, m);
    };
    for (size_t i = first; i <= last; ++i) {
        while (stack.size() > 1 && rows[stack.back()].depth >= rows[i].depth) stack.pop_back();
        const size_t p = stack.back();
        // The line meets a full-height row 18 pixels down, level with its status mark. In a row
        // still only 10 high it moves up to 9, so it stays inside.
        const int m = rows[i].top + std::min(RowHeight(rows[i]), 19) - 1;
        remember(p, m);
        path.MoveToPoint(rows[p].depth * 14 + 31, m);
        path.AddLineToPoint(rows[i].depth * 14 + 23, m);
        stack.push_back(i);
    }
    for (auto [p, m] : lastChild) {
        // Under the agent the line starts 6 pixels below the icon, whose centre is at the same x.
        // Under a subagent it starts 26 pixels down, past the status mark.
        int upper = p == first - 1 ? AgentIconRect(dc, rows[p], rows[p].top).GetBottom() + 1 + 6 : rows[p].top + 26;
        // While a section is nearly closed the start can lie below the child's line; the vertical
        // part is then left out.
        if (upper < m) {
            path.MoveToPoint(rows[p].depth * 14 + 31, upper);
            path.AddLineToPoint(rows[p].depth * 14 + 31, m);
        }
    }
    const double share = std::min(RowHeight(rows[first]) / 56.0, 1.0);
    wxGraphicsPenInfo info(WithAlpha(Role(17), static_cast<int>(share * 95)), 1);
    info.Cap(wxCAP_BUTT);
    gc.SetPen(gc.CreatePen(info));
    // The segments are stroked as one path, so the translucent colour doesn't get darker where
    // they meet.
    gc.StrokePath(path);
}

}  // namespace ui
