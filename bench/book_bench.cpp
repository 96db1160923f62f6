// In-process costs, each beside its floor:
//  - a press of "sätt in" in the real window (offscreen, shown) until the
//    balance file is safely on disk, against the bare system calls that replace a
//    file with the same bytes;
//  - loading and saving balance files with 10, 10 thousand and a million
//    further lines, against reading the file and replacing it barely.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "Unit1/Unit1.h"
#include "app/Shell.h"

namespace {

std::string Content(long further) {
    std::string text = "100\r\n250\r\n";
    for (long i = 0; i < further; ++i) text += "rad " + std::to_string(i) + "\r\n";
    return text;
}

void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// What a safe replace must do at the least: new content beside the file,
// flushed, renamed over it, and the directory flushed.
void BareReplace(const std::string& bytes) {
    const int fd = ::open(".bare.tmp", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    ::fsync(fd);
    ::close(fd);
    ::rename(".bare.tmp", "bare.txt");
    const int dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::fsync(dir);
    ::close(dir);
}

void BM_PressToDurable(benchmark::State& state) {
    Write("tovlek.txt", Content(0));
    money::book = money::Book{};
    platform::Application->CreateForm(Form1);
    // Shown, as the window a user presses in is.
    Form1->Show();
    QWidget* window = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == "Form1") window = w;
    }
    window->findChild<QLineEdit*>("Edit1")->setText("1");
    QPushButton* deposit = window->findChild<QPushButton*>("Button1");
    for (auto _ : state) deposit->click();
    if (money::book.cash != 100 + static_cast<long>(state.iterations())) state.SkipWithError("lost a press");
    platform::Application->DestroyForms();
}
BENCHMARK(BM_PressToDurable)->UseRealTime();

void BM_BareReplace(benchmark::State& state) {
    const std::string bytes = Content(0);
    for (auto _ : state) BareReplace(bytes);
}
BENCHMARK(BM_BareReplace)->UseRealTime();

void BM_Load(benchmark::State& state) {
    Write("tovlek.txt", Content(state.range(0)));
    for (auto _ : state) {
        money::Book b;
        money::LoadBook(b);
        benchmark::DoNotOptimize(b.total);
    }
    state.SetItemsProcessed(state.iterations() * (state.range(0) + 2));
}
BENCHMARK(BM_Load)->Arg(10)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Floor of a load: reading the same file whole into memory.
void BM_ReadFile(benchmark::State& state) {
    Write("tovlek.txt", Content(state.range(0)));
    for (auto _ : state) {
        const int fd = ::open("tovlek.txt", O_RDONLY | O_CLOEXEC);
        struct stat st {};
        ::fstat(fd, &st);
        const auto bytes = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(st.st_size));
        if (::read(fd, bytes.get(), static_cast<std::size_t>(st.st_size)) != st.st_size) std::abort();
        ::close(fd);
        benchmark::DoNotOptimize(bytes.get());
    }
}
BENCHMARK(BM_ReadFile)->Arg(10)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Save(benchmark::State& state) {
    Write("tovlek.txt", Content(state.range(0)));
    money::Book b;
    money::LoadBook(b);
    for (auto _ : state) {
        b.cash = money::plusa(b.cash, 1);
        money::SaveBook(b);
    }
    state.SetItemsProcessed(state.iterations() * (state.range(0) + 2));
}
BENCHMARK(BM_Save)->Arg(10)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Floor of a save: the bare replace of the same bytes.
void BM_BareReplaceLines(benchmark::State& state) {
    const std::string bytes = Content(state.range(0));
    for (auto _ : state) BareReplace(bytes);
}
BENCHMARK(BM_BareReplaceLines)->Arg(10)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    benchmark::Initialize(&argc, argv);
    const auto dir = std::filesystem::temp_directory_path() / ("tovlek-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    {
        platform::TApplication application;
        app::StartShell(application);
        platform::SetErrorBoxHandler([](const std::string&, const std::string& text) {
            std::fprintf(stderr, "error: %s\n", text.c_str());
            std::abort();
        });
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);
    return 0;
}
