/*
 * Answers every request on the program's own URL scheme from in-memory tables: the player page
 * built from the HTML below, Ruffle's script and WebAssembly files listed by setRuffleDirectory,
 * and each player's movie registered by setMovie under a path derived from its SHA-256.
 * requestStarted first denies anything but a plain GET to the player host. It then checks the page
 * path, the Ruffle file table and the movie table, in that order, and fails with UrlNotFound when
 * none matches. The page hosts Ruffle, routes fetch() for this scheme through XMLHttpRequest, and
 * reports to the program as JSON on console lines after a fixed prefix.
 */
#include "PlayerUrlSchemeHandler.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QWebEngineUrlRequestJob>

// The scheme that the page, Ruffle's files and the movies are all served under. pageHtml writes it
// into the page twice: once as "@SCHEME@:", because URL.protocol includes the trailing colon, so
// the fetch shim recognises its own requests; and once in Ruffle's publicPath, so Ruffle's own
// loads come back to this handler.
const QByteArray PlayerUrlSchemeHandler::schemeName = QByteArrayLiteral("jumbletop-flash");
const QString PlayerUrlSchemeHandler::host = QStringLiteral("player");

namespace {

// The page's script tag names ruffle/ruffle.js relatively. Against this path that resolves to
// /ruffle/ruffle.js, the one entry setRuffleDirectory insists on.
const QString pagePath = QStringLiteral("/player.html");

// Only .js and .wasm names ever enter the Ruffle file table, so anything not ending in .wasm is
// served as JavaScript. The full path on disk is passed in, and only its suffix matters. Browsers
// refuse WebAssembly.instantiateStreaming on a module that lacks the application/wasm type.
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
#stage { position: relative; }
#stage > * { position: absolute; left: 0; top: 0; }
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
        // Ruffle takes the movie's own URL from the response; saved games are
        // filed under it.
        const answer = function (body, status, statusText, type) {
            const headers = new Headers();
            if (type)
                headers.set("Content-Type", type);
            if (body)
                headers.set("Content-Length", String(body.byteLength));
            const response = new Response(status === 204 ? null : body,
                                          { status: status, statusText: statusText, headers: headers });
            Object.defineProperty(response, "url", { value: url.href });
            return response;
        };
        // The movie that came with the command that plays it.
        const sent = window.jt && window.jt.sent;
        if (sent && sent.href === url.href && method === "GET") {
            const text = atob(sent.data);
            const bytes = new Uint8Array(text.length);
            for (let i = 0; i < text.length; ++i)
                bytes[i] = text.charCodeAt(i);
            return Promise.resolve(answer(bytes, 200, "OK", "application/x-shockwave-flash"));
        }
        return new Promise(function (resolve, reject) {
            const xhr = new XMLHttpRequest();
            xhr.open(method, url.href);
            xhr.responseType = "arraybuffer";
            xhr.onload = function () {
                resolve(answer(xhr.response, xhr.status || 200, xhr.statusText, xhr.getResponseHeader("Content-Type")));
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
        if (found && window.jt && !window.jt.building && !window.jt.warmer)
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
    // Between the movie's header and its first frame on the screen.
    watching: false,
    drawn: false,
    keys: [],
    // A player built ahead, out of sight, with Ruffle's instance and renderer
    // made and no movie in it: building them is most of a start. Kept only in
    // the page the program keeps from one game to the next.
    keepSpare: false,
    spare: null,
    spareRenderer: "",
    building: false,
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
    // A new Ruffle element. Ruffle keeps its inner player private, in a
    // WeakMap; it is caught on its way in, so that a start can be split into
    // building the instance and streaming the movie into it.
    create: function () {
        let inner = null;
        const realSet = WeakMap.prototype.set;
        WeakMap.prototype.set = function (key, value) {
            if (value && typeof value === "object" && typeof value.ensureFreshInstance === "function")
                inner = value;
            return realSet.call(this, key, value);
        };
        let player;
        try {
            player = window.RufflePlayer.newest().createPlayer();
        } finally {
            WeakMap.prototype.set = realSet;
        }
        player.jtInner = inner;
        // Focusable, so the game has the keys without a click first.
        player.tabIndex = 0;
        return player;
    },
    // Stopping the movie must not cover it with Ruffle's big play button, nor
    // software OpenGL with advice to turn on the browser's hardware acceleration.
    dress: function (player) {
        if (!player.shadowRoot)
            return;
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
    },
    // A small movie played once, out of sight, once the first spare is
    // built: the first movie of a page runs much of Ruffle's code for the
    // first time (the engine compiles it then), and draws with its renderer's
    // programs for the first time, which makes the first game of a run start
    // far slower than the next ones. The spare comes first: a game started
    // while the page is still getting ready waits for a player, not for the
    // warm-up, which gives way to it.
    warmUrl: "",
    warmPending: false,
    warmer: null,
    warmUp: function (renderer) {
        const self = this;
        const player = this.create();
        document.getElementById("stage").appendChild(player);
        this.dress(player);
        const warmer = { player: player, done: false };
        this.warmer = warmer;
        this.wake();
        const finish = function () {
            if (warmer.done)
                return;
            warmer.done = true;
            player.remove();
            if (self.warmer === warmer)
                self.warmer = null;
            // A game that started meanwhile builds the spare after its first frame.
            if (!self.player && self.keepSpare)
                self.prepare(self.spareRenderer);
        };
        player.addEventListener("loadedmetadata", function () {
            let frames = 0;
            const next = function () {
                if (++frames >= 6)
                    finish();
                else
                    window.requestAnimationFrame(next);
            };
            window.requestAnimationFrame(next);
        });
        player.ruffle().load({ url: this.warmUrl, preferredRenderer: renderer }).catch(finish);
        // Whatever happens, a new spare is not held up for long.
        window.setTimeout(finish, 15000);
    },
    warmUpWhenIdle: function () {
        if (this.warmPending && !this.player && !this.warmer && this.spare && this.spare.ready) {
            this.warmPending = false;
            this.warmUp(this.spare.renderer);
        }
    },
    stopWarmUp: function () {
        const warmer = this.warmer;
        if (!warmer)
            return;
        this.warmer = null;
        warmer.done = true;
        warmer.player.remove();
    },
    // Builds the spare player: Ruffle's own load() with the movie's URL held
    // back, which makes the instance with the page's configuration and stops
    // where the movie would be streamed in.
    prepare: function (renderer, warmUrl) {
        this.keepSpare = true;
        this.spareRenderer = renderer;
        if (warmUrl && !this.warmUrl) {
            this.warmUrl = warmUrl;
            this.warmPending = !this.player;
        }
        if (this.warmer)
            return;
        if (this.spare && this.spare.renderer === renderer) {
            this.warmUpWhenIdle();
            return;
        }
        this.dropSpare();
        const self = this;
        const player = this.create();
        const inner = player.jtInner;
        if (!inner || typeof inner.ensureFreshInstance !== "function") {
            this.post({ event: "warm" });
            return;
        }
        player.style.visibility = "hidden";
        document.getElementById("stage").appendChild(player);
        this.dress(player);
        const spare = { player: player, renderer: renderer, ready: false, parameters: {}, rendererName: "",
                        onReady: null };
        this.spare = spare;
        inner.ensureFreshInstance = async function () {
            delete inner.ensureFreshInstance;
            self.building = true;
            try {
                await inner.ensureFreshInstance();
            } finally {
                self.building = false;
            }
            const handle = inner.instance;
            spare.rendererName = handle.renderer_name() || "";
            handle.stream_from = function (url, parameters) {
                delete handle.stream_from;
                spare.parameters = parameters;
            };
        };
        player.ruffle().load({ url: "spare.swf", preferredRenderer: renderer }).then(function () {
            // Nothing to run until a movie comes.
            try {
                player.ruffle().suspend();
            } catch (e) {
            }
            spare.ready = true;
            if (spare.onReady) {
                spare.onReady();
            } else {
                self.post({ event: "warm" });
                self.warmUpWhenIdle();
            }
        }, function () {
            if (self.spare === spare)
                self.spare = null;
            if (self.player !== player)
                player.remove();
            self.post({ event: "warm" });
        });
    },
    dropSpare: function () {
        if (this.spare) {
            this.spare.player.remove();
            this.spare = null;
        }
    },
    // The next spare is built once the game has had a moment to itself.
    // Not when another game has started meanwhile: its own first frame comes first.
    prepareLater: function (delay) {
        if (!this.keepSpare || this.spare)
            return;
        const self = this;
        const generation = this.generation;
        const player = this.player;
        window.setTimeout(function () {
            if (self.keepSpare && !self.spare && self.generation === generation && self.player === player)
                self.prepare(self.spareRenderer);
        }, delay);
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
            self.prepareLater(500);
        });
    },
    // Removing the element destroys Ruffle's instance: its sound stops and
    // its saves are written.
    unload: function () {
        this.clear();
        this.prepareLater(0);
    },
    clear: function () {
        this.watching = false;
        this.drawn = false;
        if (this.player)
            this.player.remove();
        this.player = null;
        this.loaded = false;
        this.wantPlaying = true;
        this.keys = [];
        this.sent = null;
    },
    listen: function (player) {
        const self = this;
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
    },
    started: function (player) {
        const self = this;
        player.ruffle().traceObserver = function (message) {
            if (self.player === player)
                self.post({ event: "trace", message: String(message) });
        };
        this.focus();
        this.apply();
    },
    // The movie's bytes, in base64, when the program sent them with the load.
    sent: null,
    load: function (url, generation, renderer, keepSpare, data) {
        const self = this;
        this.keepSpare = !!keepSpare;
        this.spareRenderer = renderer;
        const spare = this.spare && this.spare.renderer === renderer ? this.spare : null;
        if (spare)
            this.spare = null;
        else
            this.dropSpare();
        this.stopWarmUp();
        this.warmPending = false;
        this.clear();
        if (data)
            this.sent = { href: new URL(url, document.baseURI).href, data: data };
        this.generation = generation;
        this.post({ event: "loading" });
        this.wake();
        if (spare) {
            const player = spare.player;
            this.player = player;
            player.style.visibility = "";
            this.listen(player);
            this.focus();
            const begin = function () {
                if (self.player !== player)
                    return;
                const inner = player.jtInner;
                try {
                    inner.swfUrl = new URL(url, document.baseURI);
                    if (inner.loadedConfig)
                        inner.loadedConfig.url = url;
                    inner.instance.stream_from(inner.swfUrl.href, spare.parameters);
                } catch (e) {
                    self.post({ event: "error", message: String(e) });
                    return;
                }
                self.post({ event: "renderer", name: spare.rendererName });
                self.started(player);
            };
            if (spare.ready)
                begin();
            else
                spare.onReady = begin;
            return;
        }
        const player = this.create();
        this.player = player;
        document.getElementById("stage").appendChild(player);
        this.focus();
        this.dress(player);
        this.listen(player);
        player.ruffle().load({ url: url, preferredRenderer: renderer }).then(function () {
            if (self.player === player)
                self.started(player);
        }, function (e) {
            if (self.player === player)
                self.post({ event: "error", message: String(e) });
        });
    }
};
// Ruffle runs its loop on every animation frame for each instance it has,
// also for a spare with no movie in it, suspended: sixty wake-ups a second of
// the page, its compositor and the gamepad poller, with nothing to show. While
// the page has no game and builds nothing, those frames are held back, and
// given back as soon as a player starts.
(function () {
    const request = window.requestAnimationFrame.bind(window);
    const cancel = window.cancelAnimationFrame.bind(window);
    const jt = window.jt;
    let held = new Map();
    const given = new Map();
    let nextHeld = -1;
    // The frames that ran through the page's requestAnimationFrame, and the
    // browser's own, which nothing holds back.
    jt.framesRun = 0;
    jt.heldFrames = function () { return held.size; };
    jt.animationFrame = request;
    jt.idle = function () {
        return !this.player && !this.warmer && !this.building && (!this.spare || this.spare.ready);
    };
    const run = function (callback) {
        return request(function (time) {
            ++jt.framesRun;
            callback(time);
        });
    };
    jt.wake = function () {
        const callbacks = held;
        held = new Map();
        callbacks.forEach(function (callback, id) {
            given.set(id, run(function (time) {
                given.delete(id);
                callback(time);
            }));
        });
    };
    window.requestAnimationFrame = function (callback) {
        if (!jt.idle())
            return run(callback);
        const id = nextHeld--;
        held.set(id, callback);
        return id;
    };
    window.cancelAnimationFrame = function (id) {
        if (id >= 0)
            return cancel(id);
        held.delete(id);
        if (given.has(id)) {
            cancel(given.get(id));
            given.delete(id);
        }
    };
})();
document.addEventListener("keydown", function (e) { window.jt.keys.push(e.key); }, true);
</script>
</head><body><div id="stage"></div></body></html>
)html";

} // namespace

PlayerUrlSchemeHandler::PlayerUrlSchemeHandler(QObject *parent)
    : QWebEngineUrlSchemeHandler(parent)
{
}

// Builds the player page once and hands out the same bytes afterwards. The page keeps its state in
// window.jt. Its load() takes a movie URL, the movie's bytes in base64 when they are sent along,
// and a generation number that is stamped on every message posted. load() reuses a spare player
// built with the same renderer; otherwise it creates a fresh Ruffle element and loads the movie
// into it. A first frame is reported only after a draw reaches the player's default framebuffer
// and one more animation frame has run.
QByteArray PlayerUrlSchemeHandler::pageHtml()
{
    // A function-local static is initialised once, thread-safely, on the first call. Later calls
    // return the same array without substituting again.
    static const QByteArray html = [] {
        // Beyond the placeholders the page is fixed. It builds spare players by intercepting
        // stream_from, so the Ruffle instance and renderer exist before any movie arrives. It
        // plays an optional warm-up movie out of sight. It reads the renderer name from Ruffle's
        // console greeting. It also holds back animation frames while idle and releases them
        // through jt.wake().
        QByteArray h(pageSource);
        // Every occurrence of each placeholder is replaced. The order of the replacements does not
        // matter, because no substituted text contains another placeholder.
        h.replace("@SCHEME@", schemeName);
        h.replace("@HOST@", host.toUtf8());
        // The doubled backslash leaves a JavaScript escape in the page. The string literal in
        // jt.post turns it into the control character U+0001 before "jumbletop:", so every message
        // line starts with that character and the word, followed by the message's JSON.
        h.replace("@PREFIX@", "\\u0001jumbletop:");
        return h;
    }();
    return html;
}

// Rebuilds the Ruffle file table from one directory listing and swaps it in only when it is
// usable. On failure the previous table stays in force, and error, if given, names the cause.
// Nothing is read from the files here; a file deleted later fails its own request with
// UrlNotFound.
bool PlayerUrlSchemeHandler::setRuffleDirectory(const QString &dir, QString *error)
{
    // Keyed by the URL path the page will ask for. For example, core.ruffle.X.js is stored under
    // /ruffle/core.ruffle.X.js, with its absolute path on disk as the value.
    QHash<QString, QString> files;
    bool hasCore = false;
    bool hasWasm = false;
    const QDir d(dir);
    // Only regular, readable files with a .js or .wasm suffix are listed. Subdirectories are not
    // searched, so every entry lies directly in dir.
    const QFileInfoList entries = d.entryInfoList({QStringLiteral("*.js"), QStringLiteral("*.wasm")}, QDir::Files | QDir::Readable);
    for (const QFileInfo &info : entries) {
        const QString name = info.fileName();
        // Only plain names, so a URL path can never mean anything but the file listed.
        if (name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')))
            continue;
        // The core module is recognised only by its name: any .js file starting with core.ruffle.
        // counts. More than one may be present, and all of them are served.
        hasCore |= name.startsWith(QLatin1String("core.ruffle.")) && name.endsWith(QLatin1String(".js"));
        hasWasm |= name.endsWith(QLatin1String(".wasm"));
        files.insert(QStringLiteral("/ruffle/") + name, info.absoluteFilePath());
    }
    // The emptiness check matters on its own. A QDir on an empty path lists the current working
    // directory, whose contents could otherwise pass the other checks.
    if (dir.isEmpty() || !files.contains(QStringLiteral("/ruffle/ruffle.js")) || !hasCore || !hasWasm) {
        if (error)
            *error = dir.isEmpty() ? QStringLiteral("Ruffle's files were not found")
                                   : QStringLiteral("%1 does not hold Ruffle's files").arg(QDir::toNativeSeparators(dir));
        return false;
    }
    // Replaced whole, so a file from an earlier directory cannot linger in the table.
    m_ruffleFiles = files;
    return true;
}

// Records the bytes a player will show and returns the path to load them from. The same bytes
// always give the same path: a movie whose digest is h is served at /movie/h/game.swf. When the
// page is handed those bytes with its load command, its fetch shim answers the GET itself, and
// this handler never sees that request.
QString PlayerUrlSchemeHandler::setMovie(const void *player, const QByteArray &bytes)
{
    // The hex digest is 64 lowercase characters that need no percent-encoding. This keeps the path
    // sent by the page equal to the stored one, even though requests are compared fully encoded.
    const QString hash = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    const QString path = QStringLiteral("/movie/%1/game.swf").arg(hash);
    // Keyed by the player's address, so a second call for the same player replaces its previous
    // movie. The pointer is only used as a key and is never dereferenced.
    m_movies.insert(player, Movie{path, bytes});
    return path;
}

void PlayerUrlSchemeHandler::removeMovie(const void *player)
{
    // Removing an unknown player does nothing. Once a player is removed, its movie's URL fails
    // with UrlNotFound unless another player still holds the same bytes.
    m_movies.remove(player);
}

// The first match wins, in a fixed order: the page, then Ruffle's files, then the movies.
void PlayerUrlSchemeHandler::requestStarted(QWebEngineUrlRequestJob *job)
{
    const QUrl url = job->requestUrl();
    // Anything other than a GET, a different host, a user name or password, or an explicit port is
    // denied before any table is consulted. A shim request using another method, such as POST,
    // therefore fails here.
    if (job->requestMethod() != "GET" || url.host() != host || !url.userInfo().isEmpty() || url.port() != -1) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    // Compared as sent, still percent-encoded: "%2F" or "%2e%2e" never match a table entry.
    const QString path = url.path(QUrl::FullyEncoded);

    if (path == pagePath) {
        // The buffer is a child of the job, so it lives as long as the reply needs it and is freed
        // together with the job.
        auto *buffer = new QBuffer(job);
        buffer->setData(pageHtml());
        job->reply(QByteArrayLiteral("text/html"), buffer);
        return;
    }

    // An exact lookup of the still-encoded path: only names added by setRuffleDirectory can match.
    if (const auto file = m_ruffleFiles.constFind(path); file != m_ruffleFiles.constEnd()) {
        auto *device = new QFile(*file, job);
        // The file was readable when it was listed but may have gone since; that case is reported
        // the same way as an unknown path.
        if (!device->open(QIODevice::ReadOnly)) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        job->reply(mimeTypeFor(*file), device);
        return;
    }

    // A linear search over every player's movie. Several players may hold the same bytes under the
    // same path, and then any match gives the same answer.
    for (const Movie &movie : std::as_const(m_movies)) {
        if (movie.path == path) {
            auto *buffer = new QBuffer(job);
            buffer->setData(movie.bytes);
            job->reply(QByteArrayLiteral("application/x-shockwave-flash"), buffer);
            return;
        }
    }

    // Also reached for the movie of a player whose entry was removed or replaced.
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
}
