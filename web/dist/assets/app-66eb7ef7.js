// Album view: shows the sample drawings of the library.
const drawings = ["/library/typo/velumora.svg", "/library/typo/le-tet/chuc-mung.svg"];

export function renderAlbum(root) {
  const list = document.createElement("div");
  list.className = "album";
  for (const src of drawings) {
    const img = document.createElement("img");
    img.src = src;
    img.alt = "";
    list.append(img);
  }
  root.append(list);
}

const app = document.getElementById("app");
if (app && location.pathname.startsWith("/album")) renderAlbum(app);
//# sourceMappingURL=app-66eb7ef7.js.map
