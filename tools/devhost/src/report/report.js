// The report page's charts and event table, drawn from the data block the generator wrote. Charts
// show a min/max (or presence) decimation of the visible range, one bucket per pixel column, so
// they stay smooth with 100,000 polls; the tables and the summary always count every line.
(function () {
  'use strict';

  var probe = document.getElementById('probe');
  var violations = 0;
  document.addEventListener('securitypolicyviolation', function () {
    violations += 1;
    probe.setAttribute('data-csp-violations', String(violations));
  });
  probe.setAttribute('data-csp-violations', '0');

  var data = JSON.parse(document.getElementById('report-data').textContent);
  var FIRST_REGISTER = 50;
  var EVENT_COLORS = ['#1e88e5', '#00897b', '#d50000', '#43a047', '#f9a825', '#000000', '#9e9e9e'];
  var EVENT_STYLES = ['triangle', 'rectRot', 'triangle', 'triangle', 'circle', 'crossRot', 'circle'];
  // The kind listed with the events (folded into the row of the alarm's last change) but left off
  // the timeline.
  var LIST_ONLY = 'alarm state unchanged';
  var PALETTE = ['#1f77b4', '#ff7f0e', '#2ca02c', '#d62728', '#9467bd', '#8c564b', '#e377c2', '#17becf',
    '#bcbd22', '#7f7f7f'];
  var EVENTS_PER_PAGE = 200;
  var FAILED_POLLS = 'polls failed';

  function undelta(values) {
    var out = new Float64Array(values.length);
    var v = 0;
    for (var i = 0; i < values.length; i++) { v += values[i]; out[i] = v; }
    return out;
  }
  function pad(n, width) { var s = String(n); while (s.length < (width || 2)) { s = '0' + s; } return s; }
  // Times in the offset the report was made in, so every reader sees the same clock.
  // Axis labels: the clock, with milliseconds on views shorter than a minute and the date in
  // front on views longer than a day.
  function tickLabel(t, span) {
    var d = new Date(t + data.tz * 60000);
    var clock = formatTime(t, false);
    if (span < 60000) { return clock + '.' + pad(d.getUTCMilliseconds(), 3); }
    return span > 86400000 ? [pad(d.getUTCMonth() + 1) + '-' + pad(d.getUTCDate()), clock] : clock;
  }
  function formatTime(t, withDate) {
    var d = new Date(t + data.tz * 60000);
    var clock = pad(d.getUTCHours()) + ':' + pad(d.getUTCMinutes()) + ':' + pad(d.getUTCSeconds());
    var date = d.getUTCFullYear() + '-' + pad(d.getUTCMonth() + 1) + '-' + pad(d.getUTCDate());
    return withDate ? date + ' ' + clock + '.' + pad(d.getUTCMilliseconds(), 3) : clock;
  }
  function lowerBound(xs, x) {
    var lo = 0, hi = xs.length;
    while (lo < hi) { var mid = (lo + hi) >> 1; if (xs[mid] < x) { lo = mid + 1; } else { hi = mid; } }
    return lo;
  }
  function el(tag, attrs, text) {
    var node = document.createElement(tag);
    for (var k in attrs || {}) { node.setAttribute(k, attrs[k]); }
    if (text !== undefined) { node.textContent = text; }
    return node;
  }

  // Points of (xs, ys) within [x0, x1] (plus one on each side, so lines reach the edges): all of
  // them when few, else the first, minimum, maximum and last of each of `buckets` columns. A NaN in
  // ys is a break in the line: it is always kept, as a null that Chart.js leaves undrawn.
  function decimate(xs, ys, x0, x1, buckets) {
    var from = Math.max(0, lowerBound(xs, x0) - 1);
    var to = Math.min(xs.length, lowerBound(xs, x1) + 1);
    var out = [];
    var i;
    if (to - from <= 4 * buckets) {
      for (i = from; i < to; i++) { out.push({ x: xs[i], y: isNaN(ys[i]) ? null : ys[i] }); }
      return out;
    }
    // A column with a break keeps its first and last values around it; its minimum and maximum
    // go, so a column of many short outages stays a few points.
    var width = (x1 - x0) / buckets;
    var bucket = null, first, last, lo, hi, gap;
    function flush() {
      var picked = (gap >= 0 ? [first, gap, last] : [first, lo, hi, last]).filter(function (k) { return k >= 0; })
        .sort(function (a, b) { return a - b; });
      for (var k = 0; k < picked.length; k++) {
        if (k === 0 || picked[k] !== picked[k - 1]) {
          out.push({ x: xs[picked[k]], y: isNaN(ys[picked[k]]) ? null : ys[picked[k]] });
        }
      }
    }
    for (i = from; i < to; i++) {
      var b = Math.floor((xs[i] - x0) / width);
      if (b !== bucket) {
        if (bucket !== null) { flush(); }
        bucket = b; first = last = lo = hi = gap = -1;
      }
      if (isNaN(ys[i])) {
        if (gap < 0) { gap = i; }
        continue;
      }
      if (first < 0) { first = lo = hi = i; }
      last = i;
      if (ys[i] < ys[lo]) { lo = i; }
      if (ys[i] > ys[hi]) { hi = i; }
    }
    if (bucket !== null) { flush(); }
    return out;
  }

  function median(values) {
    if (!values.length) { return NaN; }
    var sorted = Array.prototype.slice.call(values).sort(function (a, b) { return a - b; });
    return sorted[sorted.length >> 1];
  }
  function intervals(xs) {
    var out = [];
    for (var i = 1; i < xs.length; i++) { out.push(xs[i] - xs[i - 1]); }
    return out;
  }

  // The register lines' points: each record's value holds until the next record, or until the first
  // poll after it that published nothing (or, with no poll in between, for three periods), where the
  // line breaks. The last record holds for one period. `at` gives the record of each point, -1 for
  // a break.
  function registerPoints(records, polls, period) {
    var t = [], at = [], p = 0, n = records.t.length;
    function push(x, i) { t.push(x); at.push(i); }
    for (var i = 0; i < n; i++) {
      var ti = records.t[i], next = i + 1 < n ? records.t[i + 1] : Infinity;
      push(ti, i);
      while (p < polls.t.length && polls.t[p] <= ti) { p++; }
      var q = p;
      while (q < polls.t.length && polls.t[q] < next && data.outcomes[polls.o[q]].published) { q++; }
      if (q < polls.t.length && polls.t[q] < next) {
        push(polls.t[q], i); push(polls.t[q], -1);
      } else if (next === Infinity) {
        push(ti + period, i);
      } else if (next - ti > 3 * period) {
        push(ti + period, i); push(ti + period, -1);
      }
    }
    return { t: Float64Array.from(t), at: at };
  }

  // One point per pixel column in which row `row` has any time of `xs` (selected by `keep`).
  function presence(xs, keep, row, x0, x1, buckets) {
    var from = lowerBound(xs, x0), to = lowerBound(xs, x1 + 1e-9);
    var width = (x1 - x0) / buckets || 1;
    var out = [], last = null;
    for (var i = from; i < to && i < xs.length; i++) {
      if (!keep(i)) { continue; }
      var b = Math.floor((xs[i] - x0) / width);
      if (b !== last) { out.push({ x: xs[i], y: row, i: i }); last = b; }
    }
    return out;
  }

  // Counts the saturated pixels in the chart area: data drawn, not axes, grid or labels (grey).
  var inkCounter = {
    id: 'inkCounter',
    afterRender: function (chart) {
      var area = chart.chartArea, ctx = chart.ctx, ratio = chart.currentDevicePixelRatio || 1;
      var x = Math.floor(area.left * ratio), y = Math.floor(area.top * ratio);
      var w = Math.max(1, Math.floor((area.right - area.left) * ratio));
      var h = Math.max(1, Math.floor((area.bottom - area.top) * ratio));
      var pixels = ctx.getImageData(x, y, w, h).data, ink = 0;
      for (var p = 0; p < pixels.length; p += 4) {
        var r = pixels[p], g = pixels[p + 1], b = pixels[p + 2];
        if (pixels[p + 3] > 0 && Math.max(r, g, b) - Math.min(r, g, b) > 24) { ink++; }
      }
      var points = 0;
      chart.data.datasets.forEach(function (set) { points += set.data.length; });
      var box = chart.canvas.parentNode;
      box.setAttribute('data-ink', String(ink));
      box.setAttribute('data-points', String(points));
      box.setAttribute('data-rendered', 'true');
    }
  };

  function baseOptions(view, yTitle) {
    return {
      animation: false, responsive: true, maintainAspectRatio: false, parsing: false, normalized: true,
      interaction: { mode: 'nearest', intersect: false },
      plugins: { legend: { display: true, position: 'top', align: 'end', labels: { boxWidth: 12, font: { size: 11 } } },
                 tooltip: { callbacks: { title: function (items) { return items.length ? formatTime(items[0].parsed.x, true) : ''; } } } },
      scales: {
        x: { type: 'linear', min: view.x0, max: view.x1,
             ticks: { maxRotation: 0, autoSkipPadding: 20, callback: function (v) { return tickLabel(v, view.x1 - view.x0); } } },
        // One width for every y axis, so the charts of a device line up in time.
        y: { title: { display: !!yTitle, text: yTitle }, afterFit: function (scale) { scale.width = 120; } }
      }
    };
  }

  // The outages of a device shaded behind every chart of it: from its first failed poll to the
  // poll that ended the spell.
  function outageShade(outages) {
    return {
      id: 'outageShade',
      beforeDatasetsDraw: function (chart) {
        var area = chart.chartArea, x = chart.scales.x, ctx = chart.ctx, drawn = 0;
        ctx.save();
        ctx.fillStyle = 'rgba(229, 57, 53, 0.12)';
        outages.forEach(function (o) {
          if (o[1] < x.min || o[0] > x.max) { return; }
          var a = Math.max(area.left, x.getPixelForValue(o[0])), b = Math.min(area.right, x.getPixelForValue(o[1]));
          ctx.fillRect(a, area.top, Math.max(b - a, 2), area.bottom - area.top);
          drawn++;
        });
        ctx.restore();
        chart.canvas.parentNode.setAttribute('data-outages', String(drawn));
      }
    };
  }

  // Every device's charts show this one view of the run's time, so an outage of a whole site lines
  // up from device to device; zooming or panning any chart moves them all.
  var full = { x0: data.range[0], x1: data.range[1] };
  var view = { x0: full.x0, x1: full.x1 };
  var devices = [];

  function buildDevice(device, section) {
    var id = device.id;
    // A poll time no clock could measure (near the double range) is left off the chart, whose scale
    // would never finish its ticks; the tooltips give it as written.
    var polls = { t: undelta(device.polls.t), o: device.polls.o, detail: new Map(),
      ms: Float64Array.from(device.polls.ms, function (v) { return Math.abs(v) < 1e12 ? v : NaN; }) };
    device.polls.d.forEach(function (pair) { polls.detail.set(pair[0], pair[1]); });
    var records = { t: undelta(device.records.t), r: device.records.r.map(undelta) };
    // "r52 Output current": the register under the name its device's signal-ID file gives it.
    function registerLabel(r) {
      var name = device.names && device.names[r];
      return 'r' + (FIRST_REGISTER + r) + (name ? ' ' + name : '');
    }
    var events = device.events.map(function (k) { return data.events[k]; });
    var eventTimes = events.map(function (e) { return e[0]; });
    // A device's period: the usual time between its records, else between its polls.
    var period = median(intervals(records.t.length > 1 ? records.t : polls.t));
    if (!(period > 0)) { period = 1000; }
    var line = registerPoints(records, polls, period);
    if (line.t.length) { full.x1 = Math.max(full.x1, line.t[line.t.length - 1]); }
    var body = section.querySelector('.device-body');
    var charts = [];
    var shade = outageShade(device.outages);

    var toolbar = el('div', { 'class': 'toolbar' });
    [['◀ pan', function () { pan(-0.5); }], ['pan ▶', function () { pan(0.5); }],
     ['zoom in', function () { zoom(0.5); }], ['zoom out', function () { zoom(2); }],
     ['reset', function () { setView(full.x0, full.x1); }]].forEach(function (b) {
      var button = el('button', { type: 'button' }, b[0]);
      button.addEventListener('click', b[1]);
      toolbar.appendChild(button);
    });
    toolbar.appendChild(el('span', { 'class': 'hint' },
      'drag across a chart to zoom into that time, Shift+wheel to zoom, double-click to reset; the charts of every device ' +
      'move together, on the run\'s time; red shading: polls failed'));
    body.appendChild(toolbar);

    function box(kind, title) {
      body.appendChild(el('div', { 'class': 'chart-title' }, title));
      var div = el('div', { 'class': 'chart ' + kind, 'data-chart': kind, 'data-device': String(id) });
      var canvas = el('canvas');
      div.appendChild(canvas);
      body.appendChild(div);
      return canvas;
    }

    // Timeline: one row per outcome seen, then one per kind of event.
    var rows = [];
    data.outcomes.forEach(function (outcome, index) {
      if (Array.prototype.indexOf.call(polls.o, index) >= 0) {
        rows.push({ outcome: index, label: outcome.name, color: outcome.color });
      }
    });
    data.eventKinds.forEach(function (name, kind) {
      if (name !== LIST_ONLY && events.some(function (e) { return e[2] === kind; })) { rows.push({ kind: kind, label: name }); }
    });
    var timelineCanvas = box('timeline', 'Poll outcomes and events');
    timelineCanvas.parentNode.style.height = (48 + 22 * Math.max(1, rows.length)) + 'px';
    timelineCanvas.parentNode.setAttribute('data-rows', String(rows.length));
    function timelineData(buckets) {
      return rows.map(function (row, y) {
        var points = row.outcome !== undefined
          ? presence(polls.t, function (i) { return polls.o[i] === row.outcome; }, y, view.x0, view.x1, buckets)
          : presence(eventTimes, function (i) { return events[i][2] === row.kind; }, y, view.x0, view.x1, buckets);
        var color = row.outcome !== undefined ? row.color : EVENT_COLORS[row.kind];
        return {
          label: row.label, data: points, showLine: false, borderColor: color, backgroundColor: color,
          pointStyle: row.outcome !== undefined ? 'line' : EVENT_STYLES[row.kind], rotation: row.outcome !== undefined ? 90 : 0,
          pointRadius: row.outcome !== undefined ? 6 : 5, pointBorderWidth: 2
        };
      });
    }
    var timelineOptions = baseOptions(view, '');
    timelineOptions.plugins.legend.display = false;
    timelineOptions.scales.y = { min: -0.5, max: rows.length - 0.5, reverse: true,
      afterBuildTicks: function (scale) { scale.ticks = rows.map(function (row, i) { return { value: i }; }); },
      ticks: { autoSkip: false, callback: function (v) { return rows[v] ? rows[v].label : ''; } },
      grid: { display: false }, afterFit: function (scale) { scale.width = 120; } };
    timelineOptions.plugins.tooltip.callbacks.label = function (item) {
      var row = rows[item.parsed.y];
      if (row.kind === undefined) {
        var why = polls.detail.get(item.raw.i);
        return row.label + (why ? ': ' + why : '') +  ' (poll ' + device.polls.ms[item.raw.i] + ' ms)';
      }
      var e = events[item.raw.i];
      return [row.label, e[4], e[5], e[6], e[7]].filter(function (s) { return s; }).join(' · ');
    };
    var timelineChart = new Chart(timelineCanvas, { type: 'scatter', data: { datasets: [] }, options: timelineOptions,
      plugins: [shade, inkCounter] });
    charts.push({ chart: timelineChart, data: timelineData });

    if (records.t.length || !device.records.otherLayout) {
      buildRegisters();
    } else {
      body.appendChild(el('div', { 'class': 'chart-title' }, 'Register values'));
      body.appendChild(el('p', { 'class': 'note', 'data-other-layout': String(device.records.otherLayout) },
        device.records.otherLayout + ' record(s) of another layout than the 63-byte record of registers 50..75: ' +
        'counted in the summary, not plotted'));
    }

    // Register values: the ones that change, up to four, are shown first; each on its own scale on
    // request, so a register of 1 to 5 moves beside one of 2000.
    function buildRegisters() {
      var changing = [];
      records.r.forEach(function (values, r) {
        for (var i = 1; i < values.length; i++) { if (values[i] !== values[0]) { changing.push(r); return; } }
      });
      var picked = [];
      (changing.length ? changing.slice(0, 4) : [0]).forEach(function (r) { picked[r] = true; });
      var ranges = records.r.map(function (values) {
        var lo = Infinity, hi = -Infinity;
        for (var i = 0; i < values.length; i++) { lo = Math.min(lo, values[i]); hi = Math.max(hi, values[i]); }
        return { lo: lo, span: hi > lo ? hi - lo : 0 };
      });
      var lines = records.r.map(function (values, r) {
        var raw = new Float64Array(line.t.length), own = new Float64Array(line.t.length);
        for (var k = 0; k < line.t.length; k++) {
          var v = line.at[k] < 0 ? NaN : values[line.at[k]];
          raw[k] = v;
          own[k] = ranges[r].span ? (v - ranges[r].lo) / ranges[r].span : 0.5;
        }
        return { raw: raw, own: own };
      });
      var normalised = false;
      var pick = el('div', { 'class': 'regpick' });
      var scaleLabel = el('label', { 'class': 'scale' });
      var scaleBox = el('input', { type: 'checkbox', 'data-scale': 'own' });
      scaleBox.addEventListener('change', function () {
        normalised = scaleBox.checked;
        registerChart.options.scales.y.title.text = normalised ? 'share of its range in the run' : 'value';
        redraw();
      });
      scaleLabel.appendChild(scaleBox);
      scaleLabel.appendChild(document.createTextNode(' each register on its own scale (0: its lowest, 1: its highest)'));
      pick.appendChild(scaleLabel);
      pick.appendChild(el('span', {}, 'registers:'));
      records.r.forEach(function (values, r) {
        var label = el('label');
        var box2 = el('input', { type: 'checkbox', 'data-register': String(FIRST_REGISTER + r) });
        box2.checked = !!picked[r];
        box2.addEventListener('change', function () { picked[r] = box2.checked; redraw(); });
        label.appendChild(box2);
        label.appendChild(document.createTextNode(' ' + registerLabel(r)));
        pick.appendChild(label);
      });
      var registerCanvas = box('registers', 'Register values (' + records.t.length + ' records' +
        (records.t.length ? ')'
          : data.outcomes.some(function (o, index) {
            return o.published && Array.prototype.indexOf.call(polls.o, index) >= 0;
          })
            ? ': its records are not the 63-byte layout of registers 50..75)'
            : ': the device published none)'));
      body.insertBefore(pick, registerCanvas.parentNode);
      function registerData(buckets) {
        var sets = [], breaks = [];
        records.r.forEach(function (values, r) {
          if (!picked[r]) { return; }
          var color = PALETTE[r % PALETTE.length];
          var points = decimate(line.t, normalised ? lines[r].own : lines[r].raw, view.x0, view.x1, buckets);
          if (!breaks.length) {
            points.forEach(function (p) { if (p.y === null) { breaks.push(Math.round(p.x)); } });
          }
          sets.push({ label: registerLabel(r), register: r, data: points,
            borderColor: color, backgroundColor: color, borderWidth: 1.5, pointRadius: 0, pointHitRadius: 4, stepped: true,
            spanGaps: false });
        });
        registerCanvas.parentNode.setAttribute('data-breaks', breaks.slice(0, 50).join(','));
        return sets;
      }
      var registerOptions = baseOptions(view, 'value');
      registerOptions.plugins.tooltip.callbacks.label = function (item) {
        var range = ranges[item.dataset.register];
        var value = normalised ? Math.round(range.lo + item.parsed.y * range.span) : item.parsed.y;
        return item.dataset.label + ': ' + value;
      };
      var registerChart = new Chart(registerCanvas, { type: 'line', data: { datasets: [] },
        options: registerOptions, plugins: [shade, inkCounter] });
      charts.push({ chart: registerChart, data: registerData });
    }

    var pollCanvas = box('polltime', 'Poll time (' + polls.t.length + ' polls)');
    function pollData(buckets) {
      return [{ label: 'poll ms', data: decimate(polls.t, polls.ms, view.x0, view.x1, buckets),
        borderColor: '#1565c0', backgroundColor: '#1565c0', borderWidth: 1, pointRadius: polls.t.length > 500 ? 0 : 1.5 }];
    }
    var pollChart = new Chart(pollCanvas, { type: 'line', data: { datasets: [] }, options: baseOptions(view, 'ms'),
      plugins: [shade, inkCounter] });
    charts.push({ chart: pollChart, data: pollData });

    function redraw() {
      charts.forEach(function (c) {
        var buckets = Math.max(50, Math.round(c.chart.chartArea ? c.chart.chartArea.right - c.chart.chartArea.left : c.chart.width));
        c.chart.options.scales.x.min = view.x0;
        c.chart.options.scales.x.max = view.x1;
        c.chart.data.datasets = c.data(buckets);
        c.chart.update('none');
      });
    }

    charts.forEach(function (c) {
      var canvas = c.chart.canvas, container = canvas.parentNode, start = null, band = null;
      canvas.addEventListener('mousedown', function (ev) {
        start = ev.offsetX;
        band = el('div', { 'class': 'selection' });
        band.style.left = start + 'px'; band.style.width = '0px';
        container.appendChild(band);
      });
      canvas.addEventListener('mousemove', function (ev) {
        if (start === null) { return; }
        band.style.left = Math.min(start, ev.offsetX) + 'px';
        band.style.width = Math.abs(ev.offsetX - start) + 'px';
      });
      function finish(ev) {
        if (start === null) { return; }
        var end = ev.offsetX, scale = c.chart.scales.x;
        container.removeChild(band);
        if (Math.abs(end - start) > 4) {
          var a = scale.getValueForPixel(Math.min(start, end)), b = scale.getValueForPixel(Math.max(start, end));
          setView(a, b);
        }
        start = null;
      }
      canvas.addEventListener('mouseup', finish);
      canvas.addEventListener('mouseleave', finish);
      canvas.addEventListener('dblclick', function () { setView(full.x0, full.x1); });
      canvas.addEventListener('wheel', function (ev) {
        if (!ev.shiftKey && !ev.ctrlKey) { return; }
        ev.preventDefault();
        var delta = ev.deltaY || ev.deltaX;
        zoom(delta > 0 ? 1.25 : 0.8, c.chart.scales.x.getValueForPixel(ev.offsetX));
      }, { passive: false });
    });
    devices.push({ section: section, redraw: redraw });
  }

  function setView(x0, x1) {
    var span = full.x1 - full.x0;
    if (x1 - x0 < 20) { var mid = (x0 + x1) / 2; x0 = mid - 10; x1 = mid + 10; }
    if (x1 - x0 > span) { x0 = full.x0; x1 = full.x1; }
    if (x0 < full.x0) { x1 += full.x0 - x0; x0 = full.x0; }
    if (x1 > full.x1) { x0 -= x1 - full.x1; x1 = full.x1; }
    view.x0 = x0; view.x1 = x1;
    devices.forEach(function (d) {
      d.section.setAttribute('data-view', Math.round(x0) + ',' + Math.round(x1));
      d.redraw();
    });
  }
  function pan(fraction) { var d = (view.x1 - view.x0) * fraction; setView(view.x0 + d, view.x1 + d); }
  function zoom(factor, center) {
    var c = center === undefined ? (view.x0 + view.x1) / 2 : center;
    setView(c - (c - view.x0) * factor, c + (view.x1 - c) * factor);
  }

  // The events table's rows: an alarm state reported again unchanged is counted on the row of that
  // alarm's last change (or of its first report), so raises and clears stand out; each spell of
  // failed polls is a row among them, in time order, so the table alone tells what happened when.
  function eventRows() {
    var rows = [], latest = new Map();
    data.events.forEach(function (e) {
      var key = e[1] + '\u0001' + e[5], name = data.eventKinds[e[2]];
      var row = name === LIST_ONLY ? latest.get(key) : undefined;
      if (row) { row.repeats++; row.lastT = e[0]; return; }
      row = { e: e, repeats: 0, lastT: e[0] };
      rows.push(row);
      if (name === LIST_ONLY || name === 'alarm raised' || name === 'alarm cleared') { latest.set(key, row); }
    });
    var spells = [];
    data.devices.forEach(function (device) {
      device.outages.forEach(function (o) { spells.push({ device: device, spell: o }); });
    });
    spells.sort(function (a, b) { return a.spell[0] - b.spell[0]; });
    // Both lists are in time order: merged, a spell follows the events of its own millisecond.
    var merged = [], k = 0;
    rows.forEach(function (row) {
      while (k < spells.length && spells[k].spell[0] < row.e[0]) { merged.push(spells[k++]); }
      merged.push(row);
    });
    return merged.concat(spells.slice(k));
  }

  // A spell of failed polls as an event row: from, device, outcome, register, exception, error, count.
  function spellRow(row) {
    var o = row.spell, device = row.device;
    var register = o[4] === null ? '' : 'r' + o[4] +
      (device.names && device.names[o[4] - FIRST_REGISTER] ? ' ' + device.names[o[4] - FIRST_REGISTER] : '');
    var tr = el('tr', { 'data-kind': FAILED_POLLS, 'data-device': String(device.id), 'data-polls': String(o[2]) });
    [['time', formatTime(o[0], true), 'time'], ['device', String(device.id)], ['event', FAILED_POLLS],
     ['level', ''], ['outcome', data.outcomes[o[3]].name], ['register', register],
     ['exception', o[5] === null ? '' : o[5] + (o[6] ? ' (' + o[6] + ')' : '')], ['error', o[7], 'text'],
     ['count', o[2] + ' poll(s), until ' + formatTime(o[1], false)]].forEach(function (cell) {
      tr.appendChild(el('td', cell[2] ? { 'data-field': cell[0], 'class': cell[2] } : { 'data-field': cell[0] }, cell[1]));
    });
    return tr;
  }

  function buildEvents() {
    var holder = document.getElementById('events-table');
    var rows = eventRows();
    var eventRowCount = rows.filter(function (row) { return !row.spell; }).length;
    holder.setAttribute('data-rows', String(rows.length));
    var page = 0, pages = Math.max(1, Math.ceil(rows.length / EVENTS_PER_PAGE));
    var table = el('table');
    var head = el('tr');
    ['time', 'device', 'event', 'level', 'name (outcome)', 'id (register)', 'value (exception)', 'text (error)',
     'state reported again (polls)'].forEach(function (h) {
      head.appendChild(el('th', {}, h));
    });
    var thead = el('thead'); thead.appendChild(head); table.appendChild(thead);
    var tbody = el('tbody'); table.appendChild(tbody);
    var pager = el('div', { 'class': 'pager' });
    var back = el('button', { type: 'button' }, '◀ earlier'), next = el('button', { type: 'button' }, 'later ▶');
    var where = el('span');
    back.addEventListener('click', function () { if (page > 0) { page--; show(); } });
    next.addEventListener('click', function () { if (page + 1 < pages) { page++; show(); } });
    pager.appendChild(back); pager.appendChild(where); pager.appendChild(next);
    function show() {
      while (tbody.firstChild) { tbody.removeChild(tbody.firstChild); }
      var end = Math.min(rows.length, (page + 1) * EVENTS_PER_PAGE);
      for (var i = page * EVENTS_PER_PAGE; i < end; i++) {
        var row = rows[i], e = row.e;
        if (row.spell) { tbody.appendChild(spellRow(row)); continue; }
        var tr = el('tr', { 'data-kind': data.eventKinds[e[2]], 'data-repeats': String(row.repeats) });
        tr.appendChild(el('td', { 'class': 'time' }, formatTime(e[0], true)));
        tr.appendChild(el('td', {}, String(e[1])));
        tr.appendChild(el('td', {}, data.eventKinds[e[2]]));
        for (var k = 3; k < 8; k++) { tr.appendChild(el('td', k === 7 ? { 'class': 'text' } : {}, e[k])); }
        tr.appendChild(el('td', {}, row.repeats ? row.repeats + ' time(s), until ' + formatTime(row.lastT, false) : ''));
        tbody.appendChild(tr);
      }
      where.textContent = rows.length ? 'rows ' + (page * EVENTS_PER_PAGE + 1) + '–' + end + ' of ' + rows.length +
        ' (' + data.events.length + ' events, ' + (rows.length - eventRowCount) + ' spell(s) of failed polls)' : 'no events';
      back.disabled = page === 0; next.disabled = page + 1 >= pages;
    }
    holder.appendChild(pager); holder.appendChild(table);
    show();
  }

  // The summary sorts by the column whose heading the reader clicks, by each cell's data-value
  // (numbers) or text; a second click turns the order round. Cells without a value (none, –) go
  // last either way; rows of equal value keep the order they had.
  function sortableSummary() {
    var table = document.querySelector('table.summary');
    if (!table) { return; }
    var tbody = table.tBodies[0];
    Array.prototype.forEach.call(table.querySelectorAll('th[data-sort]'), function (th) {
      th.setAttribute('title', 'sort by ' + th.textContent);
      th.addEventListener('click', function () {
        var field = th.getAttribute('data-sort');
        var ascending = th.getAttribute('aria-sort') !== 'ascending';
        Array.prototype.forEach.call(table.querySelectorAll('th[data-sort]'), function (other) { other.removeAttribute('aria-sort'); });
        th.setAttribute('aria-sort', ascending ? 'ascending' : 'descending');
        var rows = Array.prototype.map.call(tbody.rows, function (tr, index) {
          var cell = tr.querySelector('td[data-field="' + field + '"]');
          var value = cell && cell.hasAttribute('data-value') ? Number(cell.getAttribute('data-value')) : null;
          return { tr: tr, index: index, value: value, text: cell ? cell.textContent : '' };
        });
        rows.sort(function (a, b) {
          if ((a.value === null) !== (b.value === null)) { return a.value === null ? 1 : -1; }
          var order = a.value !== null ? a.value - b.value : a.text.localeCompare(b.text);
          return (ascending ? order : -order) || a.index - b.index;
        });
        rows.forEach(function (row) { tbody.appendChild(row.tr); });
        table.setAttribute('data-sorted', field + (ascending ? ' ascending' : ' descending'));
      });
    });
  }

  if (!(full.x1 > full.x0)) { full.x0 -= 500; full.x1 += 500; }
  data.devices.forEach(function (device) {
    buildDevice(device, document.getElementById('device-' + device.id));
  });
  setView(full.x0, full.x1);
  buildEvents();
  sortableSummary();
  document.body.setAttribute('data-charts', String(document.querySelectorAll('.chart[data-rendered]').length));
  // What the page fetched, which must be nothing: every byte is in this file.
  setTimeout(function () {
    probe.setAttribute('data-resource-entries', String(performance.getEntriesByType('resource').length));
    document.body.setAttribute('data-report-ready', 'true');
  }, 0);
})();
