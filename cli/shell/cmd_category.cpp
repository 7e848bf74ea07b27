// categories, add-category, edit-category, category rename, category merge.
#include <map>
#include <memory>
#include <optional>

#include "commands.h"
#include "book_model.h"
#include "category_moves.h"
#include "common.h"

namespace tulvacli {
namespace {

// Lists the categories as a tree, adds new ones with their missing parents, changes a category's
// kind, and passes renames and merges on to renameCategory and mergeCategory. A category's kind is
// either recorded in its Cat_Type or, when that records none, worked out from the book's entries;
// the listing shows which, and adding or editing writes the recorded one. A hidden category stays
// in the book and is told by its description, which names the category its entries went to. Adding
// and editing write through a Group that is committed last.
struct CategoriesOptions {
    bool full = false, hidden = false;
};

void runCategories(const Context &ctx, const CategoriesOptions &opts) {
    Book book(ctx, Book::Mode::Read);
    std::vector<CategoryNode> tree = loadCategoryTree(book, opts.hidden);
    if (tree.empty()) {
        std::printf("no categories in %s\n", shown(book.where()).c_str());
        return;
    }
    // The kinds the book does not record come from its entries.
    BookModel model = loadBookModel(book, true);
    // A hidden category's description is its mark: where its entries went.
    std::map<ULONG, std::string> names;
    // Holds just the categories in the loaded tree, so a number may be missing here.
    for (const CategoryNode &n : tree) names[n.record.Record_Number] = n.fullName;
    // With a mark pointing to 12, this gives "hidden: moved to Food:Groceries" if the tree has 12
    // under that name, and "hidden: moved to #12" if it does not. An ordinary category gives its
    // own text.
    auto description = [&](const CATEGORY &c) {
        std::optional<ULONG> to = hiddenMovedTo(c);
        if (!to) return textOf(c.Descrip);
        auto name = names.find(*to);
        return "hidden: moved to " + (name != names.end() ? name->second : "#" + std::to_string(*to));
    };
    // A first pass over the tree, because the headers must be settled before the first row is
    // added. Once one description is found, the || skips the rest.
    bool described = false;
    for (const CategoryNode &n : tree) described = described || !description(n.record).empty();
    using A = Table::Align;
    std::vector<std::string> headers = {"#", opts.full ? "Full name" : "Category", "Kind"};
    if (described) headers.push_back("Description");
    Table table(headers, {A::Right, A::Left, A::Left, A::Left});
    for (const CategoryNode &n : tree) {
        // Two spaces per level: a Fuel at depth 2 is indented by four. The indent only reads as a
        // tree because rows keep the order of the loaded tree.
        std::string name = opts.full ? n.fullName : std::string(2 * n.depth, ' ') + textOf(n.record.Name);
        // Stands for a category that is not hidden and that the model does not know.
        std::string kind = "expense";
        auto at = model.categories.find(n.record.Record_Number);
        // A hidden category shows only the kind its own record holds, or "-" for none; the model
        // is not asked, so nothing inferred is shown for it.
        if (hiddenMovedTo(n.record)) {
            std::optional<CategoryKind> recorded = recordedKind(n.record.Cat_Type);
            kind = recorded ? kindName(*recorded) : "-";
        } else if (at != model.categories.end())
            kind = std::string(kindName(at->second.kind)) + (at->second.inferred ? " (inferred)" : "");
        // When there is no description column, this fourth cell is empty in every row.
        table.add({std::to_string(n.record.Record_Number), name, kind, description(n.record)});
    }
    table.print();
}

struct AddCategoryOptions {
    std::string name, description;
    bool income = false, expense = false;
};

// Neither flag gives nullopt, which the callers treat differently: runAddCategory falls back on
// the parent or the name, runEditCategory refuses. The parser does not let both flags through
// together.
std::optional<CategoryKind> kindAsked(bool income, bool expense) {
    if (income) return CategoryKind::Income;
    if (expense) return CategoryKind::Expense;
    return std::nullopt;
}

// Follows the typed path down the tree as far as it exists, then makes the remaining parts from
// the top down, each new record becoming the parent of the next.
void runAddCategory(const Context &ctx, const AddCategoryOptions &opts) {
    // Names and description are checked before the book is touched.
    std::vector<std::string> parts = splitCategoryName(opts.name);
    // A throwaway record: setText runs on it only for its checks, and the description is set again
    // on the real record below.
    CATEGORY checked{};
    setText(checked.Descrip, opts.description, "description");
    // Hidden categories are recognised by their description, so one typed in the form of the mark
    // would make the new category pass for hidden.
    if (hiddenMarkTarget(opts.description))
        throw Failure(kExitData, "description '" + opts.description + "' is how the book marks a hidden category");
    Book book(ctx, Book::Mode::Change);
    std::vector<CategoryNode> tree = loadCategoryTree(book);

    // The existing part of the path, then the parts to make.
    ULONG parent = 0;
    std::size_t known = 0;
    std::string path;
    // For Auto:Car:Fuel where only Auto exists as #3, this stops with known at 1, parent at 3 and
    // path at "Auto". Car is then made below 3, and Fuel below Car's new number.
    for (; known < parts.size(); ++known) {
        const CategoryNode *n = childNamed(tree, parent, parts[known]);
        if (!n) break;
        parent = n->record.Record_Number;
        path = n->fullName;
    }
    // Every part was found, so parent is now the number of the named category itself.
    if (known == parts.size())
        throw Failure(kExitData, "category '" + opts.name + "' exists already (" + path + ", #" +
                                     std::to_string(parent) + ")");
    // A kind asked for is the new category's, and the parents made for it
    // take it too. Otherwise each takes its parent's recorded kind, or at
    // the top the kind its name says; else none is recorded, and the
    // book's entries decide.
    std::optional<CategoryKind> kind = kindAsked(opts.income, opts.expense);
    if (!kind && known > 0)
        for (const CategoryNode &n : tree)
            if (n.record.Record_Number == parent) kind = recordedKind(n.record.Cat_Type);
    // The missing parents and the category are one group: a parent alone
    // is not what was asked for.
    Group group(book);
    for (std::size_t i = known; i < parts.size(); ++i) {
        CATEGORY c{};
        c.Parent = parent;
        // i is 0 only when no part of the path existed, so the name is consulted just for a new
        // top category. A kind found here stays set and passes to the parts made below it.
        if (!kind && i == 0) kind = kindNamed(parts[i]);
        // Without a kind, Cat_Type keeps the zero it was initialised with.
        if (kind) c.Cat_Type = catTypeOf(*kind);
        setText(c.Name, parts[i], "category name");
        // Only the last part is the category asked for; parents made on the way get no
        // description.
        if (i + 1 == parts.size()) setText(c.Descrip, opts.description, "description");
        path = path.empty() ? parts[i] : path + ":" + parts[i];
        check(DBInsertCategory(&c), "cannot add the category " + path + " to " + book.where());
        // When no kind was recorded, the message says where it will come from: the parent for a
        // category below another, the entries for one at the top.
        group.say("added category #" + std::to_string(c.Record_Number) + " " + path +
                  (kind  ? std::string(" (") + kindName(*kind) + ")"
                   : i   ? std::string(" (its parent's kind)")
                         : std::string(" (kind from its entries)")));
        // The insert has filled in the record number, which the next part needs as its parent.
        parent = c.Record_Number;
    }
    group.commit("the category " + path);
}

struct EditCategoryOptions {
    std::string name;
    bool income = false, expense = false;
};

void runEditCategory(const Context &ctx, const EditCategoryOptions &opts) {
    std::optional<CategoryKind> kind = kindAsked(opts.income, opts.expense);
    // Refused before the book is opened, as a mistake in the command and not in the data.
    if (!kind) throw Failure(kExitUsage, "edit-category needs --income or --expense");
    Book book(ctx, Book::Mode::Change);
    // The whole record is read and only its kind altered, so the change writes the name, parent
    // and description back as they were.
    CATEGORY c = resolveCategory(book, opts.name);
    std::string name = CategoryNames(book)(c.Record_Number);
    // A category that records no kind never equals the one asked for, so it goes on and gets the
    // kind recorded, even if its entries already implied the same. An equal kind returns before a
    // group is opened.
    if (recordedKind(c.Cat_Type) == kind) {
        std::printf("category #%lu %s is an %s category already\n", static_cast<unsigned long>(c.Record_Number),
                    shown(name).c_str(), kindName(*kind));
        return;
    }
    // The engine keeps the type it indexed the category under; only its
    // order among its siblings in that index stays the old one.
    c.Cat_Type = catTypeOf(*kind);
    Group group(book);
    check(DBChangeCategory(&c), "cannot change the category " + name + " in " + book.where());
    group.say("category #" + std::to_string(c.Record_Number) + " " + name + " is now an " + kindName(*kind) +
              " category");
    group.commit("the category " + name);
}

// Used by both rename and merge. The names are kept as typed, and resolving them is left to
// renameCategory and mergeCategory.
struct MoveOptions {
    std::string from, to;
};

}  // namespace

void addCategoryCommands(CLI::App &app, Context &ctx) {
    auto listOpts = std::make_shared<CategoriesOptions>();
    CLI::App *list = app.add_subcommand("categories", "List the categories as a tree");
    list->add_flag("--full", listOpts->full, "Full names (Auto:Car:Fuel) instead of the indented tree");
    list->add_flag("--hidden", listOpts->hidden,
                   "The categories a rename or merge hid too, each with where its entries went");
    list->callback([&ctx, listOpts] { runCategories(ctx, *listOpts); });

    auto addOpts = std::make_shared<AddCategoryOptions>();
    CLI::App *add = app.add_subcommand("add-category", "Add a category, and the parents it names that are missing");
    add->add_option("NAME", addOpts->name, "Full name, parents first: Auto:Car:Fuel")->required();
    add->add_option("--description", addOpts->description, "Description of the new category")->option_text("D");
    CLI::Option *inc = add->add_flag("--income", addOpts->income, "An income category (its refunds lower income)");
    CLI::Option *exp =
        add->add_flag("--expense", addOpts->expense, "An expense category (its refunds lower spending)");
    // This is what lets kindAsked test income first without an order of preference ever mattering.
    inc->excludes(exp);
    add->footer(
        "Without --income or --expense a category takes its parent's kind; at the top Income and Expenses "
        "say theirs, and any other category is income when its entries add up to more than zero.");
    add->callback([&ctx, addOpts] { runAddCategory(ctx, *addOpts); });

    auto editOpts = std::make_shared<EditCategoryOptions>();
    CLI::App *edit = app.add_subcommand("edit-category", "Make a category an income or an expense category");
    edit->add_option("NAME", editOpts->name, "Full name (Auto:Car:Fuel) or number")->required();
    CLI::Option *eInc = edit->add_flag("--income", editOpts->income, "Make it an income category");
    CLI::Option *eExp = edit->add_flag("--expense", editOpts->expense, "Make it an expense category");
    eInc->excludes(eExp);
    edit->footer(
        "The categories below it that record no kind of their own follow it. tulva categories shows every "
        "category's kind.");
    edit->callback([&ctx, editOpts] { runEditCategory(ctx, *editOpts); });

    CLI::App *category = app.add_subcommand("category", "Rename a category, or merge one into another");
    // category does nothing by itself, so the parser insists on rename or merge after it.
    category->require_subcommand(1);
    const std::string hides =
        "Its entries and split lines move as one change, and the old category is hidden (the book deletes no "
        "category): left out of the listings, the reports and the exports, its name free for a new one. An "
        "entry whose split lines move is stored anew, under a new number.";
    auto renameOpts = std::make_shared<MoveOptions>();
    CLI::App *rename = category->add_subcommand("rename", "Give a category a new name, or a new place in the tree");
    rename->add_option("OLD", renameOpts->from, "Full name (Food:Dining) or number")->required();
    rename->add_option("NEW", renameOpts->to, "The new full name, parents first (Living:Groceries)")->required();
    rename->footer(hides + " The categories below it follow (Food:Dining becomes Groceries:Dining); the parents "
                           "NEW names that are missing are made with its kind.");
    // The book is opened when the callback runs, not while commands are being registered, and it
    // stays open for the whole move.
    rename->callback([&ctx, renameOpts] {
        Book book(ctx, Book::Mode::Change);
        renameCategory(book, renameOpts->from, renameOpts->to);
    });
    auto mergeOpts = std::make_shared<MoveOptions>();
    CLI::App *merge = category->add_subcommand("merge", "Move every entry of a category into another");
    merge->add_option("FROM", mergeOpts->from, "The category to merge away: full name or number")->required();
    merge->add_option("INTO", mergeOpts->to, "The category that takes its entries")->required();
    merge->footer(hides + " A category below FROM goes into INTO's child of the same name, or is made anew below "
                          "INTO.");
    merge->callback([&ctx, mergeOpts] {
        Book book(ctx, Book::Mode::Change);
        mergeCategory(book, mergeOpts->from, mergeOpts->to);
    });
}

}  // namespace tulvacli
