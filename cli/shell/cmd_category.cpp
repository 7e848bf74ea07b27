// categories, add-category.
#include <memory>

#include "commands.h"
#include "common.h"

namespace tulvacli {
namespace {

struct CategoriesOptions {
    bool full = false;
};

void runCategories(const Context &ctx, const CategoriesOptions &opts) {
    Book book(ctx, Book::Mode::Read);
    std::vector<CategoryNode> tree = loadCategoryTree(book);
    if (tree.empty()) {
        std::printf("no categories in %s\n", shown(book.where()).c_str());
        return;
    }
    bool described = false;
    for (const CategoryNode &n : tree) described = described || !textOf(n.record.Descrip).empty();
    using A = Table::Align;
    std::vector<std::string> headers = {"#", opts.full ? "Full name" : "Category"};
    if (described) headers.push_back("Description");
    Table table(headers, {A::Right, A::Left, A::Left});
    for (const CategoryNode &n : tree) {
        std::string name = opts.full ? n.fullName : std::string(2 * n.depth, ' ') + textOf(n.record.Name);
        table.add({std::to_string(n.record.Record_Number), name, textOf(n.record.Descrip)});
    }
    table.print();
}

struct AddCategoryOptions {
    std::string name, description;
};

// The child of `parent` named `name`: exact, or else the one that matches
// without regard to letter case (a person does not mean Food and food).
const CategoryNode *childNamed(const std::vector<CategoryNode> &tree, ULONG parent, const std::string &name) {
    const CategoryNode *loose = nullptr;
    int looseCount = 0;
    for (const CategoryNode &n : tree) {
        if (n.record.Parent != parent) continue;
        std::string own = textOf(n.record.Name);
        if (own == name) return &n;
        if (lowered(own) == lowered(name)) {
            loose = &n;
            ++looseCount;
        }
    }
    return looseCount == 1 ? loose : nullptr;
}

void runAddCategory(const Context &ctx, const AddCategoryOptions &opts) {
    // Names and description are checked before the book is touched.
    std::vector<std::string> parts = splitCategoryName(opts.name);
    CATEGORY checked{};
    setText(checked.Descrip, opts.description, "description");
    Book book(ctx, Book::Mode::Change);
    std::vector<CategoryNode> tree = loadCategoryTree(book);

    // The existing part of the path, then the parts to make.
    ULONG parent = 0;
    std::size_t known = 0;
    std::string path;
    for (; known < parts.size(); ++known) {
        const CategoryNode *n = childNamed(tree, parent, parts[known]);
        if (!n) break;
        parent = n->record.Record_Number;
        path = n->fullName;
    }
    if (known == parts.size())
        throw Failure(kExitData, "category '" + opts.name + "' exists already (" + path + ", #" +
                                     std::to_string(parent) + ")");
    // The missing parents and the category are one group: a parent alone
    // is not what was asked for.
    Group group(book);
    for (std::size_t i = known; i < parts.size(); ++i) {
        CATEGORY c{};
        c.Parent = parent;
        setText(c.Name, parts[i], "category name");
        if (i + 1 == parts.size()) setText(c.Descrip, opts.description, "description");
        path = path.empty() ? parts[i] : path + ":" + parts[i];
        check(DBInsertCategory(&c), "cannot add the category " + path + " to " + book.where());
        group.say("added category #" + std::to_string(c.Record_Number) + " " + path);
        parent = c.Record_Number;
    }
    group.commit("the category " + path);
}

}  // namespace

void addCategoryCommands(CLI::App &app, Context &ctx) {
    auto listOpts = std::make_shared<CategoriesOptions>();
    CLI::App *list = app.add_subcommand("categories", "List the categories as a tree");
    list->add_flag("--full", listOpts->full, "Full names (Auto:Car:Fuel) instead of the indented tree");
    list->callback([&ctx, listOpts] { runCategories(ctx, *listOpts); });

    auto addOpts = std::make_shared<AddCategoryOptions>();
    CLI::App *add = app.add_subcommand("add-category", "Add a category, and the parents it names that are missing");
    add->add_option("NAME", addOpts->name, "Full name, parents first: Auto:Car:Fuel")->required();
    add->add_option("--description", addOpts->description, "Description of the new category")->option_text("D");
    add->callback([&ctx, addOpts] { runAddCategory(ctx, *addOpts); });
}

}  // namespace tulvacli
