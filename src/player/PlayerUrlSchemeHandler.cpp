#include "PlayerUrlSchemeHandler.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QWebEngineUrlRequestJob>

const QByteArray PlayerUrlSchemeHandler::schemeName = QByteArrayLiteral("jumbletop-flash");
const QString PlayerUrlSchemeHandler::host = QStringLiteral("player");

namespace {

const QString pagePath = QStringLiteral("/player.html");

QByteArray mimeTypeFor(const QString &fileName)
{
    if (fileName.endsWith(QLatin1String(".wasm")))
        return QByteArrayLiteral("application/wasm");
    return QByteArrayLiteral("text/javascript");
}

// The page that hosts one Ruffle player. The fetch shim is needed because this
// WebEngine does not let fetch() reach custom schemes, and Ruffle fetches both
// its .wasm module and the movie; XMLHttpRequest does reach them.
const char pageSource[] = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Flash</title>
<style>
html, body { margin: 0; padding: 0; width: 100%; height: 100%; overflow: hidden; background: #000; }
#stage, #stage > * { display: block; width: 100%; height: 100%; }
</style>
<script>
(function () {
    const scheme = "@SCHEME@:";
    const realFetch = window.fetch.bind(window);
    window.fetch = function (input, init) {
        const isRequest = typeof Request !== "undefined" && input instanceof Request;
        const href = isRequest ? input.url : String(input);
        const url = new URL(href, document.baseURI);
        if (url.protocol !== scheme)
            return realFetch(input, init);
        const method = (init && init.method) || (isRequest ? input.method : "GET");
        return new Promise(function (resolve, reject) {
            const xhr = new XMLHttpRequest();
            xhr.open(method, url.href);
            xhr.responseType = "arraybuffer";
            xhr.onload = function () {
                const status = xhr.status || 200;
                const headers = new Headers();
                const type = xhr.getResponseHeader("Content-Type");
                if (type)
                    headers.set("Content-Type", type);
                if (xhr.response)
                    headers.set("Content-Length", String(xhr.response.byteLength));
                const response = new Response(status === 204 ? null : xhr.response,
                                              { status: status, statusText: xhr.statusText, headers: headers });
                // Ruffle takes the movie's own URL from the response; saved
                // games are filed under it.
                Object.defineProperty(response, "url", { value: url.href });
                resolve(response);
            };
            xhr.onerror = function () { reject(new TypeError("Failed to fetch " + url.href)); };
            xhr.send();
        });
    };
})();
window.RufflePlayer = window.RufflePlayer || {};
window.RufflePlayer.config = {
    publicPath: "@SCHEME@://@HOST@/ruffle/",
    polyfills: false,
    autoplay: "on",
    unmuteOverlay: "hidden",
    splashScreen: false,
    preloader: false,
    letterbox: "on",
    contextMenu: "rightClickOnly",
    showSwfDownload: false,
    warnOnUnsupportedContent: false,
    allowFullscreen: true,
    preferredRenderer: "wgpu-webgl",
    logLevel: "error"
};
// Ruffle names the renderer it settled on only in its greeting on the console.
(function () {
    const log = console.log.bind(console);
    console.log = function () {
        const text = arguments.length ? String(arguments[0]) : "";
        const found = /New Ruffle instance created.*Used renderer: ([A-Za-z0-9_-]*)/.exec(text);
        if (found && window.jt)
            window.jt.post({ event: "renderer", name: found[1] });
        return log.apply(null, arguments);
    };
})();
// Ruffle does not say when it has drawn a frame: the page watches for the
// first drawing call that reaches the player's own canvas after the movie's
// header was read, and names the frame once the browser has taken it to the
// screen (the next animation frame). Drawing into Ruffle's own textures does
// not count, only drawing into the canvas's default framebuffer.
(function () {
    const watched = function (context) {
        const jt = window.jt;
        if (!jt || !jt.watching || !jt.player || !jt.player.shadowRoot)
            return false;
        const canvas = context.canvas;
        return !!canvas && jt.player.shadowRoot.contains(canvas);
    };
    const wrap = function (proto, names, onCanvas) {
        if (!proto)
            return;
        names.forEach(function (name) {
            const real = proto[name];
            if (typeof real !== "function")
                return;
            proto[name] = function () {
                const result = real.apply(this, arguments);
                if (window.jt && window.jt.watching && onCanvas(this, arguments) && watched(this))
                    window.jt.drew();
                return result;
            };
        });
    };
    [window.WebGLRenderingContext, window.WebGL2RenderingContext].forEach(function (type) {
        if (!type)
            return;
        const proto = type.prototype;
        const bind = proto.bindFramebuffer;
        proto.bindFramebuffer = function (target, framebuffer) {
            if (target !== this.READ_FRAMEBUFFER)
                this.jtOnCanvas = framebuffer == null; // Ruffle passes undefined for the canvas
            return bind.apply(this, arguments);
        };
        const onCanvas = function (context) { return context.jtOnCanvas !== false; };
        wrap(proto, ["drawArrays", "drawElements", "drawArraysInstanced", "drawElementsInstanced",
                     "drawRangeElements", "blitFramebuffer", "clear"], onCanvas);
    });
    if (window.CanvasRenderingContext2D)
        wrap(window.CanvasRenderingContext2D.prototype, ["fillRect", "fill", "drawImage", "putImageData", "stroke"],
             function () { return true; });
})();
</script>
<script src="ruffle/ruffle.js"></script>
<script>
window.jt = {
    player: null,
    generation: 0,
    wantPlaying: true,
    loaded: false,
    warming: false,
    // Between the movie's header and its first frame on the screen.
    watching: false,
    drawn: false,
    keys: [],
    // Every message names the load it belongs to, so a page handed from one
    // player to the next never passes on news of the previous movie.
    post: function (message) {
        message.generation = this.generation;
        console.log("@PREFIX@" + JSON.stringify(message));
    },
    report: function () {
        const api = this.player ? this.player.ruffle() : null;
        this.post({ event: "state", loaded: this.loaded, suspended: api ? api.suspended : true });
    },
    apply: function () {
        if (!this.player)
            return;
        const api = this.player.ruffle();
        try {
            if (this.wantPlaying)
                api.resume();
            else
                api.suspend();
        } catch (e) {
            this.post({ event: "error", message: String(e) });
        }
        this.report();
    },
    setPlaying: function (playing) {
        this.wantPlaying = playing;
        this.apply();
    },
    // Ruffle takes keys only after a focusin on its element that came after
    // the movie started, so the focus is given anew, not merely kept.
    focus: function () {
        window.focus();
        if (!this.player)
            return;
        if (document.activeElement === this.player)
            this.player.blur();
        this.player.focus({ preventScroll: true });
    },
    // Compiles Ruffle's module and starts a player on an empty movie with the
    // renderer the games will use, so that the first game of a run starts as
    // fast as the ones after it.
    warm: function (renderer) {
        if (this.player || this.generation)
            return;
        const self = this;
        const player = window.RufflePlayer.newest().createPlayer();
        this.player = player;
        this.warming = true;
        document.getElementById("stage").appendChild(player);
        const done = function () {
            if (self.player === player && self.warming)
                self.unload();
            if (!self.generation)
                self.post({ event: "warm" });
        };
        player.addEventListener("loadedmetadata", done);
        const empty = new Uint8Array([70, 87, 83, 8, 20, 0, 0, 0, 48, 10, 0, 160, 0, 24, 1, 0, 64, 0, 0, 0]);
        player.ruffle().load({ data: empty, swfFileName: "empty.swf", preferredRenderer: renderer }).catch(done);
    },
    drew: function () {
        this.watching = false;
        const self = this;
        const generation = this.generation;
        window.requestAnimationFrame(function () {
            if (self.generation !== generation || !self.player)
                return;
            self.drawn = true;
            self.post({ event: "frame" });
        });
    },
    unload: function () {
        this.warming = false;
        this.watching = false;
        this.drawn = false;
        if (this.player)
            this.player.remove();
        this.player = null;
        this.loaded = false;
        this.wantPlaying = true;
        this.keys = [];
    },
    load: function (url, generation, renderer) {
        const self = this;
        this.unload();
        this.generation = generation;
        this.post({ event: "loading" });
        const player = window.RufflePlayer.newest().createPlayer();
        this.player = player;
        // Focusable, so the game has the keys without a click first.
        player.tabIndex = 0;
        document.getElementById("stage").appendChild(player);
        this.focus();
        // Stopping the movie must not cover it with Ruffle's big play button,
        // nor software OpenGL with advice to turn on the browser's hardware
        // acceleration.
        if (player.shadowRoot) {
            const style = document.createElement("style");
            style.textContent = "#play-button, #hardware-acceleration-modal { display: none !important; }";
            player.shadowRoot.appendChild(style);
            // An open box, even unseen, would keep Ruffle's menu shut.
            const advice = player.shadowRoot.getElementById("hardware-acceleration-modal");
            if (advice) {
                new MutationObserver(function () {
                    if (!advice.classList.contains("hidden"))
                        advice.classList.add("hidden");
                }).observe(advice, { attributes: true, attributeFilter: ["class"] });
            }
        }
        player.addEventListener("loadedmetadata", function () {
            if (self.player !== player)
                return;
            self.loaded = true;
            self.watching = !self.drawn;
            const m = player.ruffle().metadata || {};
            self.post({ event: "loaded", width: m.width, height: m.height, frameRate: m.frameRate,
                        numFrames: m.numFrames, swfVersion: m.swfVersion });
            self.apply();
        });
        player.ruffle().load({ url: url, preferredRenderer: renderer }).then(function () {
            if (self.player !== player)
                return;
            player.ruffle().traceObserver = function (message) {
                if (self.player === player)
                    self.post({ event: "trace", message: String(message) });
            };
            self.focus();
            self.apply();
        }, function (e) {
            if (self.player === player)
                self.post({ event: "error", message: String(e) });
        });
    }
};
document.addEventListener("keydown", function (e) { window.jt.keys.push(e.key); }, true);
</script>
</head><body><div id="stage"></div></body></html>
)html";

} // namespace

PlayerUrlSchemeHandler::PlayerUrlSchemeHandler(QObject *parent)
    : QWebEngineUrlSchemeHandler(parent)
{
}

QByteArray PlayerUrlSchemeHandler::pageHtml()
{
    static const QByteArray html = [] {
        QByteArray h(pageSource);
        h.replace("@SCHEME@", schemeName);
        h.replace("@HOST@", host.toUtf8());
        h.replace("@PREFIX@", "\\u0001jumbletop:");
        return h;
    }();
    return html;
}

bool PlayerUrlSchemeHandler::setRuffleDirectory(const QString &dir, QString *error)
{
    QHash<QString, QString> files;
    bool hasCore = false;
    bool hasWasm = false;
    const QDir d(dir);
    const QFileInfoList entries = d.entryInfoList({QStringLiteral("*.js"), QStringLiteral("*.wasm")}, QDir::Files | QDir::Readable);
    for (const QFileInfo &info : entries) {
        const QString name = info.fileName();
        // Only plain names, so a URL path can never mean anything but the file listed.
        if (name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')))
            continue;
        hasCore |= name.startsWith(QLatin1String("core.ruffle.")) && name.endsWith(QLatin1String(".js"));
        hasWasm |= name.endsWith(QLatin1String(".wasm"));
        files.insert(QStringLiteral("/ruffle/") + name, info.absoluteFilePath());
    }
    if (dir.isEmpty() || !files.contains(QStringLiteral("/ruffle/ruffle.js")) || !hasCore || !hasWasm) {
        if (error)
            *error = dir.isEmpty() ? QStringLiteral("Ruffle's files were not found")
                                   : QStringLiteral("%1 does not hold Ruffle's files").arg(QDir::toNativeSeparators(dir));
        return false;
    }
    m_ruffleFiles = files;
    return true;
}

QString PlayerUrlSchemeHandler::setMovie(const void *player, const QByteArray &bytes)
{
    const QString hash = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    const QString path = QStringLiteral("/movie/%1/game.swf").arg(hash);
    m_movies.insert(player, Movie{path, bytes});
    return path;
}

void PlayerUrlSchemeHandler::removeMovie(const void *player)
{
    m_movies.remove(player);
}

void PlayerUrlSchemeHandler::requestStarted(QWebEngineUrlRequestJob *job)
{
    const QUrl url = job->requestUrl();
    if (job->requestMethod() != "GET" || url.host() != host || !url.userInfo().isEmpty() || url.port() != -1) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    // Compared as sent, still percent-encoded: "%2F" or "%2e%2e" never match a table entry.
    const QString path = url.path(QUrl::FullyEncoded);

    if (path == pagePath) {
        auto *buffer = new QBuffer(job);
        buffer->setData(pageHtml());
        job->reply(QByteArrayLiteral("text/html"), buffer);
        return;
    }

    if (const auto file = m_ruffleFiles.constFind(path); file != m_ruffleFiles.constEnd()) {
        auto *device = new QFile(*file, job);
        if (!device->open(QIODevice::ReadOnly)) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        job->reply(mimeTypeFor(*file), device);
        return;
    }

    for (const Movie &movie : std::as_const(m_movies)) {
        if (movie.path == path) {
            auto *buffer = new QBuffer(job);
            buffer->setData(movie.bytes);
            job->reply(QByteArrayLiteral("application/x-shockwave-flash"), buffer);
            return;
        }
    }

    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
}
