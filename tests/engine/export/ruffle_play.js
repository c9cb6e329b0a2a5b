// Plays a SWF in Ruffle inside headless Chromium for the export tests.
// usage: node ruffle_play.js MODULES SWF WIDTH HEIGHT OUTPREFIX ACTION...
//   ACTION: shot:T (screenshot OUTPREFIX-T.png) or click:T:X:Y, T in ms
//   after Ruffle's loadedmetadata event.
// Every console line of the page is printed as "LOG <text>"; "DONE" ends a
// run that got through all actions.
const http = require('http');
const fs = require('fs');
const path = require('path');
const os = require('os');
const [modules, swf, w, h, prefix, ...actions] = process.argv.slice(2);
const { chromium } = require(path.join(modules, 'node_modules/playwright-core'));
const ruffleDir = path.join(modules, 'node_modules/@ruffle-rs/ruffle');
const page = `<!doctype html><html><body style="margin:0;background:#808080">
<div id="c" style="width:${w}px;height:${h}px"></div>
<script src="/ruffle/ruffle.js"></script>
<script>
window.addEventListener('load', () => {
  const p = window.RufflePlayer.newest().createPlayer();
  p.style.width = '${w}px';
  p.style.height = '${h}px';
  document.getElementById('c').appendChild(p);
  p.addEventListener('loadedmetadata', () => { window.meta = performance.now(); });
  p.ruffle().load({url: '/movie.swf', autoplay: 'on', unmuteOverlay: 'hidden', splashScreen: false,
                   letterbox: 'off', logLevel: 'warn', publicPath: '/ruffle/', polyfills: false,
                   preferredRenderer: 'canvas'});
});
</script></body></html>`;
const types = {'.wasm': 'application/wasm', '.js': 'text/javascript'};
const srv = http.createServer((req, res) => {
  const url = req.url.split('?')[0];
  if (url === '/') { res.setHeader('Content-Type', 'text/html'); return res.end(page); }
  if (url === '/movie.swf') {
    res.setHeader('Content-Type', 'application/x-shockwave-flash');
    return res.end(fs.readFileSync(swf));
  }
  if (url.startsWith('/ruffle/')) {
    const f = path.join(ruffleDir, path.basename(url));
    if (fs.existsSync(f)) {
      res.setHeader('Content-Type', types[path.extname(f)] || 'application/octet-stream');
      return res.end(fs.readFileSync(f));
    }
  }
  res.statusCode = 404;
  res.end();
});
const fail = (why) => { console.log('FAIL ' + why); process.exit(2); };
setTimeout(() => fail('time-out'), 90000);
srv.listen(0, '127.0.0.1', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ruffle-'));
  try {
    const ctx = await chromium.launchPersistentContext(dir, {
      executablePath: '/usr/bin/chromium', headless: true, viewport: {width: +w, height: +h},
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
             '--disable-background-networking', '--disable-component-update', '--disable-sync']});
    const pg = ctx.pages()[0] || await ctx.newPage();
    pg.on('console', m => console.log('LOG ' + m.text().replace(/\n/g, ' ')));
    await pg.goto(`http://127.0.0.1:${srv.address().port}/`);
    await pg.waitForFunction(() => window.meta !== undefined, null, {timeout: 60000});
    const t0 = await pg.evaluate(() => window.meta);
    for (const a of actions) {
      const [kind, t, x, y] = a.split(':');
      for (;;) {
        const now = await pg.evaluate(() => performance.now());
        if (now - t0 >= +t) break;
        await new Promise(r => setTimeout(r, 5));
      }
      if (kind === 'shot') await pg.screenshot({path: `${prefix}-${t}.png`, clip: {x: 0, y: 0, width: +w, height: +h}});
      if (kind === 'click') await pg.mouse.click(+x, +y);
    }
    await ctx.close();
  } catch (e) {
    fail(String(e).replace(/\n/g, ' '));
  }
  fs.rmSync(dir, {recursive: true, force: true});
  srv.close();
  console.log('DONE');
  process.exit(0);
});
